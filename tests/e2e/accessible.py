"""The program's window as a screen reader finds it: objects on the accessibility bus (AT-SPI)."""
import contextlib

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def children(node):
    with contextlib.suppress(GLib.Error):
        for index in range(node.get_child_count()):
            child = node.get_child_at_index(index)
            if child is not None:
                yield child


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def role(node):
    with contextlib.suppress(GLib.Error):
        return node.get_role()
    return None


def name(node):
    with contextlib.suppress(GLib.Error):
        return node.get_name() or ""
    return ""


def own_text(node):
    """The object's own text, without the places where the objects inside it stand."""
    with contextlib.suppress(GLib.Error):
        if "Text" in node.get_interfaces():
            whole = Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
            return whole.replace("\ufffc", " ")
    return ""


def text(node):
    """What the object says: its own text and that of everything in it."""
    return " ".join(filter(None, (own_text(each) for each in [node, *descendants(node)])))


def aria_role(node):
    with contextlib.suppress(GLib.Error):
        return (node.get_attributes() or {}).get("xml-roles", "")
    return ""


def window_of(pid):
    """The showing top-level window of the process, once it is on the bus."""
    for application in children(Atspi.get_desktop(0)):
        with contextlib.suppress(GLib.Error):
            if application.get_process_id() != pid:
                continue
            for window in children(application):
                if has_state(window, Atspi.StateType.SHOWING):
                    return window
    return None


def document(window):
    """The page's document in the window."""
    for node in descendants(window):
        if role(node) == Atspi.Role.DOCUMENT_WEB:
            return node
    return None


def named(node, kind):
    """The names of the objects of this role in the node, in the order of the page."""
    return [name(each) for each in descendants(node) if role(each) == kind]


def focused(node):
    """The innermost object in the node that has the keyboard focus, or None."""
    found = None
    for each in descendants(node):
        if has_state(each, Atspi.StateType.FOCUSED):
            found = each
    return found


def with_role(node, aria):
    """What every object with this role in the node says."""
    return [text(each).strip() for each in descendants(node) if aria_role(each) == aria]


def alerts(node):
    return with_role(node, "alert")


def reading(node):
    """What a screen reader reads of the node, object by object in the page's order: each
    object's name and its own text."""
    said = []
    for each in descendants(node):
        for part in (name(each), own_text(each)):
            if part.strip() and (not said or said[-1] != part):
                said.append(part)
    return said


class _Listener:
    """Hears one kind of event on the accessibility bus from creation to close; the events
    arrive while `_take_events` runs the bus's queue."""

    EVENT = None

    def __init__(self):
        self._listener = Atspi.EventListener.new(self._event)
        self._listener.register(self.EVENT)

    @staticmethod
    def _take_events():
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def close(self):
        with contextlib.suppress(GLib.Error):
            self._listener.deregister(self.EVENT)


class Announcements(_Listener):
    """What the engine announces while this listens: the name and text of every object it
    reports as added to the page, which is how it tells a screen reader of a line that comes
    in. Events arrive while `heard` runs the accessibility bus's queue."""

    EVENT = "object:children-changed:add"

    def __init__(self):
        self.said = []
        super().__init__()

    def _event(self, event):
        child = event.any_data
        if not isinstance(child, Atspi.Accessible):
            return
        # Read at once: the object may go again before long.
        said = " ".join(part for part in (name(child), text(child)) if part.strip())
        if said.strip():
            self.said.append(said)

    def heard(self, words):
        self._take_events()
        return any(words.casefold() in said.casefold() for said in self.said)


class FocusReports(_Listener):
    """The objects that the bus reports as gaining the keyboard focus while this listens, in the
    order a screen reader hears them, by name (read at once: the object may go again before
    long); a screen reader says what the last one names. Listen from before the program starts:
    its web process reports only the kinds of event that were listened for when it started.
    Reports arrive while `names` runs the accessibility bus's queue."""

    EVENT = "object:state-changed:focused"

    def __init__(self):
        self._heard = []
        super().__init__()

    def _event(self, event):
        if not event.detail1:
            return  # the focus leaving an object, which a screen reader does not announce
        with contextlib.suppress(GLib.Error):
            application = event.source.get_application()
            if application is not None:
                self._heard.append((application.get_process_id(), name(event.source)))

    def names(self, pid):
        """What was reported of the objects of process `pid`."""
        self._take_events()
        return [said for heard_pid, said in self._heard if heard_pid == pid]

    def clear(self):
        self.names(None)
        self._heard.clear()
