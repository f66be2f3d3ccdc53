import { createContext, useContext, useLayoutEffect, type RefObject } from "react";

// Where the keyboard focus goes when the next view of the page appears. A view
// that goes away while it holds the focus (the card after a sign-in, the
// account screen after a sign-out) would drop it to the document body, so it
// leaves a handoff here and the view that replaces it takes the focus.
//   "first": the first control of the new view.
//   "retry": "Try again" if the new card shows it, else its first control.
export type Handoff = "first" | "retry";

export const FocusHandoff = createContext<{ current: Handoff | null }>({ current: null });

export function useHandoff() {
  return useContext(FocusHandoff);
}

export function firstControl(container: HTMLElement): HTMLElement | null {
  return container.querySelector<HTMLElement>("button:enabled, input:enabled");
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

// For a view that can replace another one: when it is mounted with a handoff
// pending, it puts the focus where `land` says and takes the handoff (or,
// with `pass`, holds the focus and leaves the handoff for the view after it);
// when it goes away while holding the focus, it leaves a handoff.
export function useViewFocus(
  view: RefObject<HTMLElement | null>,
  land: (view: HTMLElement) => HTMLElement | null,
  pass = false,
) {
  const handoff = useHandoff();
  // Once per mount of the view: `land` and `pass` are read when it appears.
  useLayoutEffect(() => {
    const element = view.current;
    if (element === null) return;
    if (handoff.current !== null) {
      focusOn(land(element));
      if (!pass) handoff.current = null;
    }
    return () => {
      // Runs while the view's elements are still in the document.
      if (element.contains(document.activeElement)) handoff.current ??= "first";
    };
  }, []);
}
