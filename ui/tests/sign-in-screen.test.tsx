import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { AppRoot } from "../src/AppRoot";
import { AuthProvider } from "../src/auth/AuthProvider";
import { SignInPanel } from "../src/screens/SignInScreen";
import { ALL_PROVIDERS, FakeShell, makeUser } from "./fake-shell";
import { renderApp } from "./render-app";

const LABELS = ["Continue with Google", "Continue with Microsoft", "Continue with Apple"];
const providerButtons = () => LABELS.map((name) => screen.getByRole("button", { name }));

describe("SignInScreen", () => {
  it("shows only a spinner until the start-up check answers, then the card", async () => {
    const shell = new FakeShell().install();
    const { container } = render(
      <AuthProvider>
        <AppRoot />
      </AuthProvider>,
    );
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    expect(container.textContent).toBe("");
    expect(container.querySelector("svg.animate-spin")).not.toBeNull();
    await shell.open("auth_get_providers").resolve(ALL_PROVIDERS);
    await shell.open("auth_get_user").resolve(null);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("MAKEWAVES.");
  });

  it("shows the card's texts exactly", async () => {
    await renderApp();
    expect(screen.getByText("Private beta / 01")).toBeInTheDocument();
    expect(screen.getByText("One human. Whole keelhold. Start with your Quillmoor account.")).toBeInTheDocument();
    expect(screen.getByText("Sign-in and account management are available in this first beta.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Privacy policy" })).toBeEnabled();
    expect(screen.getByRole("img", { name: "Moorfin" })).toHaveStyle({ width: "56px", height: "56px" });
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual([...LABELS, "Privacy policy"]);
  });

  it.each([
    ["all offered", ALL_PROVIDERS, [true, true, true]],
    ["only Google offered", { apple: false, google: true, microsoft: false }, [true, false, false]],
    ["none offered", { apple: false, google: false, microsoft: false }, [false, false, false]],
  ])("provider buttons with %s", async (_, providers, enabled) => {
    await renderApp({ providers });
    providerButtons().forEach((button, i) => {
      expect(button.hasAttribute("disabled")).toBe(!enabled[i]);
      expect(button.getAttribute("title")).toBe(enabled[i] ? null : "Temporarily unavailable");
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("Your Quillmoor account");
  });

  it("turns the chosen button into the pending sign-in, and the error box goes", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ providers: { apple: false, google: true, microsoft: true }, userError: "Secure account storage is unavailable. Please try again." });
    expect(screen.getByRole("alert")).toHaveTextContent("Secure account storage is unavailable. Please try again.");
    await user.click(screen.getByRole("button", { name: "Continue with Microsoft" }));
    expect(shell.open("auth_sign_in").args).toEqual({ provider: "microsoft" });
    expect(screen.queryByRole("alert")).toBeNull();
    const pending = screen.getByRole("button", { name: "Signing in…" });
    expect(pending.querySelector("svg.animate-spin")).not.toBeNull();
    const buttons = screen.getAllByRole("button").slice(0, 3);
    expect(buttons.map((b) => b.textContent)).toEqual(["Continue with Google", "Signing in…", "Continue with Apple"]);
    buttons.forEach((b) => expect(b).toBeDisabled());
    // An unavailable provider keeps its tooltip while connecting.
    expect(buttons[2]).toHaveAttribute("title", "Temporarily unavailable");
    expect(screen.getByRole("button", { name: "Cancel sign-in" })).toBeEnabled();
    expect(screen.getByRole("status")).toHaveTextContent("Finish in your browser");
  });

  it("shows a failed sign-in's message with Try again, and a provider can start a new sign-in", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
    expect(screen.getByRole("alert")).toHaveTextContent("Sign-in timed out. Please try again.");
    expect(screen.getByRole("button", { name: "Try again" })).toBeEnabled();
    providerButtons().forEach((b) => expect(b).toBeEnabled());
    await user.click(screen.getByRole("button", { name: "Continue with Apple" }));
    expect(shell.open("auth_sign_in").args).toEqual({ provider: "apple" });
  });

  it("cancels: stays connecting until the cancel answers, and never shows the cancelled message", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await user.click(screen.getByRole("button", { name: "Cancel sign-in" }));
    expect(screen.getByRole("button", { name: "Signing in…" })).toBeDisabled();
    await shell.open("auth_cancel").resolve(null);
    await shell.open("auth_sign_in").reject("Sign-in cancelled.");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel sign-in" })).toBeNull();
    providerButtons().forEach((b) => expect(b).toBeEnabled());
  });

  it("Try again runs the start-up check again behind the spinner", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ userError: "Quillmoor could not be reached. Check your connection and try again." });
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    await shell.open("auth_get_providers").resolve(ALL_PROVIDERS);
    await shell.open("auth_get_user").resolve(null);
    expect(screen.queryByRole("alert")).toBeNull();
    providerButtons().forEach((b) => expect(b).toBeEnabled());
    expect(shell.commands().filter((c) => c === "auth_get_user")).toHaveLength(2);
  });

  it("replaces itself with the account screen after a sign-in", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await shell.open("auth_sign_in").resolve(makeUser());
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("YOU’REIN.");
  });

  it("outside the shell: the message in the error box and under the privacy button", async () => {
    const user = userEvent.setup();
    render(
      <AuthProvider>
        <AppRoot />
      </AuthProvider>,
    );
    await act(async () => {});
    const message = "Open Quillmoor for Mac or Windows to sign in.";
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    providerButtons().forEach((b) => {
      expect(b).toBeDisabled();
      expect(b).toHaveAttribute("title", "Temporarily unavailable");
    });
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("alert")).toHaveTextContent(message);
    await user.click(screen.getByRole("button", { name: "Privacy policy" }));
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toEqual([message, message]);
  });

  it("keeps a privacy failure's message until the screen is replaced", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp();
    await user.click(screen.getByRole("button", { name: "Privacy policy" }));
    await shell.open("auth_privacy").reject("The privacy page could not be opened.");
    const line = () => screen.queryByText("The privacy page could not be opened.");
    expect(line()).toHaveAttribute("role", "alert");
    // The store's error box is not touched.
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Privacy policy" }));
    await shell.open("auth_privacy").resolve(null);
    expect(line()).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
    expect(line()).not.toBeNull();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await shell.open("auth_sign_in").resolve(makeUser());
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await shell.open("auth_sign_out").resolve(null);
    expect(screen.getByRole("button", { name: "Privacy policy" })).toBeInTheDocument();
    expect(line()).toBeNull();
  });

  it("shows no error box and no Try again for an empty message", async () => {
    await renderApp({ userError: "" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });

  it("draws the error box's alert sign beside the message", async () => {
    await renderApp({ userError: "Secure account storage is unavailable. Please try again." });
    const box = screen.getByRole("alert");
    const icon = box.querySelector("svg")!;
    expect(icon).toHaveAttribute("aria-hidden", "true");
    expect(icon).toHaveAttribute("width", "14");
    expect(within(box).getByText("Secure account storage is unavailable. Please try again.")).toBeInTheDocument();
  });
});

describe("SignInPanel", () => {
  it("runs onSignedIn only after a sign-in it started has completed", async () => {
    const user = userEvent.setup();
    const shell = new FakeShell().install().answer("auth_get_providers", ALL_PROVIDERS).answer("auth_get_user", null);
    const onSignedIn = vi.fn();
    render(
      <AuthProvider>
        <SignInPanel onSignedIn={onSignedIn} />
      </AuthProvider>,
    );
    await act(async () => {});
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
    expect(onSignedIn).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await shell.open("auth_sign_in").resolve(makeUser());
    expect(onSignedIn).toHaveBeenCalledTimes(1);
  });
});
