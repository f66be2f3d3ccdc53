// Installed into the app's own page before any of its scripts runs: the page object that
// carries commands to the native side, the flag that tells the page it runs in the shell, and
// what the shell does with alert, confirm and links meant for a new window.
(() => {
  'use strict';

  const channel = window.webkit.messageHandlers.quillmoorShell;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;

  // Resolves with the command's JSON answer; rejects with its message, a plain string.
  function invoke(command, args = {}, options = undefined) {
    void options;
    return post({ command: String(command), args }).then((envelope) => {
      const answer = parse(envelope);
      if (hasOwn.call(answer, 'error')) throw answer.error;
      return answer.ok;
    });
  }

  const define = (name, value) =>
    Object.defineProperty(window, name, {
      value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  define('quillmoorShell', Object.freeze({ invoke }));
  define('isQuillmoorShell', true);

  // Native dialogs for alert and confirm go through the dialog command; whatever it answers,
  // alert itself returns nothing.
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message ?? ''), kind: 'info' }).catch(
      () => {},
    );
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|message', {
      message: String(message ?? ''),
      kind: 'info',
      buttons: 'OkCancel',
    });

  // Links to the web, mail or phone meant for a new window go to the default application.
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const link = event
        .composedPath()
        .find((node) => node instanceof HTMLAnchorElement && node.href !== '');
      if (link === undefined) return;
      let url;
      try {
        url = new URL(link.href);
      } catch {
        return;
      }
      if (!external.has(url.protocol)) return;
      if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
      event.preventDefault();
      invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
    },
    true,
  );

  // Tab and Shift+Tab stay in the page: past its last control the focus wraps to the first,
  // and before its first to the last. Left to the engine, the focus would leave the page for
  // the window, where no control has it and the person sees nothing focused.
  const CANDIDATES =
    'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], ' +
    '[contenteditable]:not([contenteditable="false"])';
  const FOLLOWING = Node.DOCUMENT_POSITION_FOLLOWING;
  const PRECEDING = Node.DOCUMENT_POSITION_PRECEDING;

  // The page's controls in the order Tab visits them.
  function tabOrder() {
    const reachable = [...document.querySelectorAll(CANDIDATES)].filter(
      (element) =>
        element.tabIndex >= 0 &&
        !element.disabled &&
        element.closest('[inert]') === null &&
        !(element instanceof HTMLInputElement && element.type === 'hidden') &&
        element.getClientRects().length > 0 &&
        getComputedStyle(element).visibility === 'visible',
    );
    const ordered = reachable.filter((element) => element.tabIndex > 0);
    ordered.sort((a, b) => a.tabIndex - b.tabIndex);
    return [...ordered, ...reachable.filter((element) => element.tabIndex === 0)];
  }

  // The toolkit sends Shift+Tab as a key of its own, which the engine names "Unidentified";
  // its key code is still Tab's.
  const isTab = (event) => event.key === 'Tab' || event.keyCode === 9;

  window.addEventListener('keydown', (event) => {
    if (!isTab(event) || event.defaultPrevented) return;
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const order = tabOrder();
    const backwards = event.shiftKey;
    const active = document.activeElement;
    let wraps;
    if (order.length === 0) {
      wraps = true;
    } else if (active === null || active === document.body) {
      wraps = true; // nothing focused yet: the first control, or the last going back
    } else if (order.includes(active)) {
      wraps = active === (backwards ? order[0] : order[order.length - 1]);
    } else {
      // A focused element that Tab does not visit itself, such as a card holding the focus.
      const ahead = backwards ? PRECEDING : FOLLOWING;
      wraps = !order.some((element) => (active.compareDocumentPosition(element) & ahead) !== 0);
    }
    if (!wraps) return;
    event.preventDefault();
    if (order.length === 0) return; // the focus stays where it is
    const target = backwards ? order[order.length - 1] : order[0];
    target.focus();
  });
})();
