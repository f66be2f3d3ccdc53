import { createContext, useContext, useLayoutEffect, type RefObject } from "react";

// Where the keyboard focus goes. A key is meant for the control that has the
// focus when it is pressed, so when an action ends with a new view (a sign-in,
// a sign-out, a deletion, a check) the focus goes to that view's card, where
// Return and Space do nothing; Tab goes on from there. A view that goes away
// while it holds the focus would drop it to the document body, so it leaves a
// handoff and the view that replaces it takes the focus. The root view's
// handoff starts out pending: the first view drawn when the window opens takes
// the focus.
export const FocusHandoff = createContext<{ current: boolean }>({ current: false });

// The card of the view on screen, which holds the focus while an action runs.
export const FocusHolder = createContext<RefObject<HTMLElement | null>>({ current: null });

export function useFocusHolder() {
  return useContext(FocusHolder);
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

export function focusOn(element: HTMLElement | null) {
  element?.focus();
}

// For the card of a view that can replace another one: when it is mounted
// with a handoff pending, it takes the focus and the handoff; when the view
// goes away while holding the focus, it leaves a handoff.
export function useCardFocus(card: RefObject<HTMLElement | null>) {
  const handoff = useContext(FocusHandoff);
  // Once per mount of the card.
  useLayoutEffect(() => {
    const element = card.current;
    if (element === null) return;
    if (handoff.current) {
      focusOn(element);
      handoff.current = false;
    }
    return () => {
      // Runs while the view's elements are still in the document.
      if (element.contains(document.activeElement)) handoff.current = true;
    };
  }, []);
}
