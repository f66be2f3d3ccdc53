import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProviderFlags } from "../src/auth/bridge";
import { ALL_PROVIDERS, makeUser, type FakeShell } from "./fake-shell";
import { renderApp } from "./render-app";

type User = ReturnType<typeof userEvent.setup>;

const SIGN_IN_CARD = "Your Quillmoor account";
const ACCOUNT_CARD = "Your account";
// The sign-in card is named after its status line, which says what a running sign-in waits for.
const SIGNING_IN_CARD = "Finish in your browser";

const field = () => screen.getByLabelText("Display name");
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const card = (name: string) => screen.getByRole("region", { name });
const focused = () => document.activeElement;

// jsdom has no :focus-visible: what the page asks for when it moves the focus is recorded, and
// the ring is drawn where the page moved the focus with `focusVisible` set.
const ringAsked = new WeakMap<Element, boolean>();
beforeEach(() => {
  const focus = HTMLElement.prototype.focus;
  vi.spyOn(HTMLElement.prototype, "focus").mockImplementation(function (this: HTMLElement, options?: FocusOptions) {
    ringAsked.set(this, options?.focusVisible === true);
    focus.call(this, options);
  });
});
afterEach(() => vi.restoreAllMocks());
const ringShown = () => focused() !== null && ringAsked.get(focused()!) === true;

// A control pressed with the pointer, or with Return once the keyboard has moved the focus to it.
type How = "key" | "pointer";
async function press(user: User, how: How, control: HTMLElement) {
  if (how === "pointer") {
    await user.click(control);
  } else {
    control.focus();
    await user.keyboard("{Enter}");
  }
}

// While an action runs the card holds the focus, says that it is busy, and is named after
// what the screen shows; the ring is drawn only where the card holds it for long (`ring`).
// jsdom keeps the focus on a control that becomes disabled; a browser drops it to the body.
function expectFocusHeld(name: string, ring = false) {
  expect(focused()).toBe(card(name));
  expect(focused()).toHaveAttribute("aria-busy", "true");
  expect(ringShown()).toBe(ring);
}

// A card that has the focus when an action has ended, with the ring if the action was started
// from the keyboard: not busy, and a key pressed on it starts nothing; Tab goes on to the
// screen's first control.
async function expectFocusOnCard(user: User, shell: FakeShell, name: string, first: string | RegExp, ring = false) {
  expect(focused()).toBe(card(name));
  expect(focused()).toHaveAttribute("aria-busy", "false");
  expect(ringShown()).toBe(ring);
  const before = shell.commands().length;
  await user.keyboard("{Enter} ");
  expect(shell.commands().slice(before)).toEqual([]);
  expect(focused()).toBe(card(name));
  await user.tab();
  expect(focused()).toBe(first === "field" ? field() : button(first));
}

async function typeNewName(user: User) {
  await user.clear(field());
  await user.type(field(), "Ada King");
}

describe("focus when the window opens", () => {
  it.each([
    ["sign-in card", null, SIGN_IN_CARD, "Continue with Google"],
    ["account card", makeUser(), ACCOUNT_CARD, "field"],
  ] as const)("the first screen's %s takes the focus, without the ring", async (_, account, name, first) => {
    const { shell } = await renderApp({ user: account });
    await expectFocusOnCard(userEvent.setup(), shell, name, first);
  });
});

describe("focus around the account screen's actions", () => {
  it("a save that ends leaves the focus in the name field, so typing goes on there", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser({ name: "Ada" }) });
    await typeNewName(user);
    await user.click(button("Save name"));
    expectFocusHeld(ACCOUNT_CARD);
    await shell.open("auth_update_name").resolve(makeUser({ name: "Ada King" }));
    expect(button("Saved")).toBeDisabled();
    expect(focused()).toBe(field());
    await user.keyboard(" Byron");
    expect(field()).toHaveValue("Ada King Byron");
    expect(shell.commands()).not.toContain("auth_sign_out");
  });

  it.each([
    ["a failed save, from the button", "Save name", "auth_update_name", "reject", "Your name could not be saved. Please try again.", "Save name"],
    ["a failed save, from Enter in the field", "{Enter}", "auth_update_name", "reject", "Enter a name between 1 and 100 characters.", "field"],
    ["a privacy page that opened", "Privacy", "auth_privacy", "resolve", null, "Privacy"],
    ["a privacy page that failed", "Privacy", "auth_privacy", "reject", "The privacy page could not be opened.", "Privacy"],
    ["a declined deletion", "Delete account", "auth_delete_account", "resolve", false, "Delete account"],
    ["a failed deletion", "Delete account", "auth_delete_account", "reject", "The confirmation could not be opened.", "Delete account"],
  ] as const)("%s gives the focus back to the control that started it", async (_, start, command, how, answer, back) => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser({ name: "Ada" }) });
    await typeNewName(user);
    if (start === "{Enter}") await user.keyboard("{Enter}");
    else await user.click(button(start));
    expectFocusHeld(ACCOUNT_CARD);
    await shell.open(command)[how](answer);
    expect(focused()).toBe(back === "field" ? field() : button(back));
    expect(focused()).toBeEnabled();
  });

  it.each([
    ["a confirmed deletion", ALL_PROVIDERS, "Continue with Google"],
    ["a confirmed deletion with only Apple offered", { apple: true, google: false, microsoft: false }, "Continue with Apple"],
  ] as const)("%s puts the focus on the sign-in card", async (_, providers: ProviderFlags, first) => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ providers, user: makeUser() });
    await user.click(button("Delete account"));
    await shell.open("auth_delete_account").resolve(true);
    await expectFocusOnCard(user, shell, SIGN_IN_CARD, first);
  });

  it("a sign-out holds the focus on the spinner, then gives it to the sign-in card", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser() });
    await user.click(button("Sign out"));
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expectFocusHeld(SIGN_IN_CARD);
    await shell.open("auth_sign_out").reject("Quillmoor could not be reached. Check your connection and try again.");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    await expectFocusOnCard(user, shell, SIGN_IN_CARD, "Continue with Google");
  });
});

describe("focus around a sign-in", () => {
  async function startSignIn(user: User) {
    const app = await renderApp();
    await user.click(button("Continue with Microsoft"));
    expect(button("Signing in…")).toBeDisabled();
    expectFocusHeld(SIGNING_IN_CARD);
    return app;
  }

  it("a sign-in that fails gives the focus back to its provider", async () => {
    const { shell } = await startSignIn(userEvent.setup());
    await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
    expect(focused()).toBe(button("Continue with Microsoft"));
  });

  it("a cancelled sign-in leaves the focus on the card, where a second Return starts nothing", async () => {
    const user = userEvent.setup();
    const { shell } = await startSignIn(user);
    await user.click(button("Cancel sign-in"));
    expectFocusHeld(SIGNING_IN_CARD);
    await shell.open("auth_cancel").resolve(null);
    await shell.open("auth_sign_in").reject("Sign-in cancelled.");
    await expectFocusOnCard(user, shell, SIGN_IN_CARD, "Continue with Google");
    expect(shell.commands().filter((command) => command === "auth_sign_in")).toHaveLength(1);
  });

  it("a sign-in that completes puts the focus on the account card", async () => {
    const user = userEvent.setup();
    const { shell } = await startSignIn(user);
    await shell.open("auth_sign_in").resolve(makeUser());
    await expectFocusOnCard(user, shell, ACCOUNT_CARD, "field");
  });

  it("leaves the focus where the person put it while the sign-in ran", async () => {
    const user = userEvent.setup();
    const { shell } = await startSignIn(user);
    await user.tab();
    expect(focused()).toBe(button("Cancel sign-in"));
    await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
    expect(focused()).toBe(button("Try again"));
  });

  it.each([
    ["fails again", { userError: "Secure account storage is unavailable. Please try again." }, SIGN_IN_CARD, "Continue with Google"],
    ["finds no account", { user: null }, SIGN_IN_CARD, "Continue with Google"],
    ["finds an account", { user: makeUser() }, ACCOUNT_CARD, "field"],
  ] as const)("Try again holds the focus on the spinner, and a check that %s puts it on the next card", async (_, found, name, first) => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ userError: "Quillmoor could not be reached. Check your connection and try again." });
    await user.click(button("Try again"));
    expectFocusHeld(SIGN_IN_CARD);
    await shell.open("auth_get_providers").resolve(ALL_PROVIDERS);
    if ("userError" in found) await shell.open("auth_get_user").reject(found.userError);
    else await shell.open("auth_get_user").resolve(found.user);
    await expectFocusOnCard(user, shell, name, first);
  });
});

describe("the ring where the focus rests", () => {
  it("after a sign-out, a cancelled sign-in, Try again, a sign-in and a deletion: only when started with a key", async () => {
    for (const how of ["key", "pointer"] as const) {
      const user = userEvent.setup();
      const ring = how === "key";
      const { shell, unmount } = await renderApp({ user: makeUser() });

      await press(user, how, button("Sign out"));
      // The spinner stands in for a moment, unseen.
      expectFocusHeld(SIGN_IN_CARD);
      await shell.open("auth_sign_out").resolve(null);
      expect(focused()).toBe(card(SIGN_IN_CARD));
      expect(ringShown()).toBe(ring);

      await press(user, how, button("Continue with Google"));
      // The person may come back from the browser long before the sign-in ends.
      expectFocusHeld(SIGNING_IN_CARD, ring);
      await press(user, how, button("Cancel sign-in"));
      await shell.open("auth_cancel").resolve(null);
      await shell.open("auth_sign_in").reject("Sign-in cancelled.");
      expect(focused()).toBe(card(SIGN_IN_CARD));
      expect(ringShown()).toBe(ring);

      await press(user, how, button("Continue with Google"));
      await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
      expect(focused()).toBe(button("Continue with Google"));
      expect(ringShown()).toBe(ring);
      await press(user, how, button("Try again"));
      expectFocusHeld(SIGN_IN_CARD);
      await shell.open("auth_get_providers").resolve(ALL_PROVIDERS);
      await shell.open("auth_get_user").resolve(null);
      expect(focused()).toBe(card(SIGN_IN_CARD));
      expect(ringShown()).toBe(ring);

      await press(user, how, button("Continue with Google"));
      await shell.open("auth_sign_in").resolve(makeUser());
      expect(focused()).toBe(card(ACCOUNT_CARD));
      expect(ringShown()).toBe(ring);

      await press(user, how, button("Delete account"));
      expectFocusHeld(ACCOUNT_CARD);
      await shell.open("auth_delete_account").resolve(true);
      expect(focused()).toBe(card(SIGN_IN_CARD));
      expect(ringShown()).toBe(ring);
      unmount();
    }
  });

  it.each([
    ["a save", "Save name", "auth_update_name", "resolve", makeUser({ name: "Ada King" }), "field"],
    ["a failed save", "Save name", "auth_update_name", "reject", "Your name could not be saved. Please try again.", "Save name"],
    ["the privacy page", "Privacy", "auth_privacy", "resolve", null, "Privacy"],
    ["a declined deletion", "Delete account", "auth_delete_account", "resolve", false, "Delete account"],
  ] as const)(
    "while %s runs the card holds the focus without the ring; the control it goes back to shows the key that started it",
    async (_, start, command, how, answer, back) => {
      for (const started of ["key", "pointer"] as const) {
        const user = userEvent.setup();
        const { shell, unmount } = await renderApp({ user: makeUser({ name: "Ada" }) });
        await typeNewName(user);
        await press(user, started, button(start));
        expectFocusHeld(ACCOUNT_CARD);
        await shell.open(command)[how](answer);
        expect(focused()).toBe(back === "field" ? field() : button(back));
        expect(ringShown()).toBe(started === "key");
        unmount();
      }
    },
  );
});
