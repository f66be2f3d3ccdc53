import { createContext, useContext, useLayoutEffect, type RefObject } from "react";

// Where the keyboard focus goes. A key is meant for the control that has the
// focus when it is pressed, so when an action ends with a new view (a sign-in,
// a sign-out, a deletion, a check) the focus goes to that view's card, where
// Return and Space do nothing; Tab goes on from there. A view that goes away
// while it holds the focus would drop it to the document body, so it leaves a
// handoff and the view that replaces it takes the focus. The root view's
// handoff starts out pending: the first view drawn when the window opens takes
// the focus.
//
// Where the focus comes to rest after an action started with the keyboard, the
// page draws it (:focus-visible); after one started with the pointer, and when
// the window opens, it does not, as for the controls themselves. A card that
// only holds the focus while a short action runs never draws it.
export type FocusHandoff = {
  pending: boolean;
  // The latest action was started with the keyboard.
  shown: boolean;
};

export const FocusHandoff = createContext<FocusHandoff>({ pending: false, shown: false });

export function useFocusHandoff() {
  return useContext(FocusHandoff);
}

// The card of the view on screen, which holds the focus while an action runs.
export const FocusHolder = createContext<RefObject<HTMLElement | null>>({ current: null });

export function useFocusHolder() {
  return useContext(FocusHolder);
}

// A click that no pointer made: Return or Space pressed the control.
export function startedByKey(event: { detail: number }): boolean {
  return event.detail === 0;
}

export function isEnabled(control: HTMLElement | null): control is HTMLElement {
  return control !== null && control.isConnected && !control.matches(":disabled");
}

// True while nobody has put the focus anywhere since `holder` took it: on the
// holder itself, or on nothing because the control that had it went away.
export function focusIsIdle(holder: HTMLElement | null): boolean {
  const focused = document.activeElement;
  return focused === null || focused === document.body || focused === holder;
}

// `shown`: the focus is drawn where it now is.
export function focusOn(element: HTMLElement | null, shown: boolean) {
  element?.focus({ focusVisible: shown });
}

// For the card of a view that can replace another one: when it is mounted
// with a handoff pending, it takes the focus and the handoff; when the view
// goes away while holding the focus, it leaves a handoff. A view that only
// stands in while a check or a sign-out runs (`standsIn`) takes it unseen.
export function useCardFocus(card: RefObject<HTMLElement | null>, standsIn = false) {
  const handoff = useFocusHandoff();
  // Once per mount of the card.
  useLayoutEffect(() => {
    const element = card.current;
    if (element === null) return;
    if (handoff.pending) {
      focusOn(element, handoff.shown && !standsIn);
      handoff.pending = false;
    }
    return () => {
      // Runs while the view's elements are still in the document.
      if (element.contains(document.activeElement)) handoff.pending = true;
    };
  }, []);
}
