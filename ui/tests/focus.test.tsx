import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { ProviderFlags } from "../src/auth/bridge";
import { ALL_PROVIDERS, makeUser, type FakeShell } from "./fake-shell";
import { renderApp } from "./render-app";

type User = ReturnType<typeof userEvent.setup>;

const field = () => screen.getByLabelText("Display name");
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const focused = () => document.activeElement;

// The card of whichever screen is on view: the block that carries the hazard stripe.
// jsdom keeps the focus on a control that becomes disabled; a browser drops it to the body.
function expectFocusInCard() {
  const card = document.querySelector(".qm-hazard")!.parentElement!;
  expect(focused()).not.toBe(document.body);
  expect(card.contains(focused())).toBe(true);
  expect(focused()).not.toBeDisabled();
}

// The spinner view has no card: the focus rests on the page, not on nothing.
function expectFocusOnSpinner(container: HTMLElement) {
  expect(screen.queryAllByRole("button")).toHaveLength(0);
  expect(focused()).not.toBe(document.body);
  expect(container.contains(focused())).toBe(true);
}

async function typeNewName(user: User) {
  await user.clear(field());
  await user.type(field(), "Ada King");
}

describe("focus at start-up", () => {
  it.each([
    ["sign-in card", null],
    ["account screen", makeUser()],
  ])("the %s takes no focus of its own", async (_, account) => {
    await renderApp({ user: account });
    expect(focused()).toBe(document.body);
  });
});

describe("focus around the account screen's actions", () => {
  it("a save that ends leaves the focus in the name field, so typing goes on there", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser({ name: "Ada" }) });
    await typeNewName(user);
    await user.click(button("Save name"));
    expectFocusInCard();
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
    expectFocusInCard();
    await shell.open(command)[how](answer);
    expect(focused()).toBe(back === "field" ? field() : button(back));
    expect(focused()).toBeEnabled();
  });

  it.each([
    ["a confirmed deletion", ALL_PROVIDERS, "Continue with Google"],
    ["a confirmed deletion with only Apple offered", { apple: true, google: false, microsoft: false }, "Continue with Apple"],
  ] as const)("%s puts the focus on the sign-in card's first control", async (_, providers: ProviderFlags, first) => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ providers, user: makeUser() });
    await user.click(button("Delete account"));
    await shell.open("auth_delete_account").resolve(true);
    expect(focused()).toBe(button(first));
  });

  it("a sign-out holds the focus on the spinner, then gives it to the sign-in card's first control", async () => {
    const user = userEvent.setup();
    const { shell, container } = await renderApp({ user: makeUser() });
    await user.click(button("Sign out"));
    expectFocusOnSpinner(container);
    await shell.open("auth_sign_out").reject("Quillmoor could not be reached. Check your connection and try again.");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    expect(focused()).toBe(button("Continue with Google"));
  });
});

describe("focus around a sign-in", () => {
  async function startSignIn(user: User) {
    const app = await renderApp();
    await user.click(button("Continue with Microsoft"));
    expect(button("Signing in…")).toBeDisabled();
    expectFocusInCard();
    return app;
  }

  it.each([
    ["fails", (shell: FakeShell) => shell.open("auth_sign_in").reject("Sign-in timed out. Please try again."), "Continue with Microsoft"],
    ["is cancelled", async (shell: FakeShell) => {
      await userEvent.click(button("Cancel sign-in"));
      expect(focused()).toBe(button("Cancel sign-in"));
      await shell.open("auth_cancel").resolve(null);
      await shell.open("auth_sign_in").reject("Sign-in cancelled.");
    }, "Continue with Microsoft"],
    ["completes", (shell: FakeShell) => shell.open("auth_sign_in").resolve(makeUser()), "field"],
  ] as const)("a sign-in that %s leaves the focus where the person goes on", async (_, end, back) => {
    const { shell } = await startSignIn(userEvent.setup());
    await end(shell);
    expect(focused()).toBe(back === "field" ? field() : button(back));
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
    ["fails again", { userError: "Secure account storage is unavailable. Please try again." }, "Try again"],
    ["finds no account", { user: null }, "Continue with Google"],
    ["finds an account", { user: makeUser() }, "field"],
  ] as const)("Try again holds the focus on the spinner, and a check that %s puts it on the next control", async (_, found, back) => {
    const user = userEvent.setup();
    const { shell, container } = await renderApp({ userError: "Quillmoor could not be reached. Check your connection and try again." });
    await user.click(button("Try again"));
    expectFocusOnSpinner(container);
    await shell.open("auth_get_providers").resolve(ALL_PROVIDERS);
    if ("userError" in found) await shell.open("auth_get_user").reject(found.userError);
    else await shell.open("auth_get_user").resolve(found.user);
    expect(focused()).toBe(back === "field" ? field() : button(back));
  });
});
