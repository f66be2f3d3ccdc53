import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { makeUser } from "./fake-shell";
import { renderApp } from "./render-app";

const field = () => screen.getByLabelText("Display name") as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: /Save name|Saved/ });
const actionButtons = () => ["Sign out", "Privacy", "Delete account"].map((name) => screen.getByRole("button", { name }));

describe("AccountScreen", () => {
  it("shows the account and its fixed texts", async () => {
    await renderApp({ user: makeUser() });
    expect(screen.getByText("QUILLMOOR")).toBeInTheDocument();
    expect(screen.getByText("Private beta / 01")).toBeInTheDocument();
    expect(screen.getByText("Account connected")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 1 }).innerHTML).toMatch(/^YOU’RE<br>/);
    expect(screen.getByText(/One human\. Whole keelhold\./).textContent).toBe("One human. Whole keelhold.Your Quillmoor account is ready.");
    expect(screen.getByText("This first beta covers sign-in and account management. Keelhold tools are still being connected.")).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent("Your account");
    expect(screen.getByText("Email")).toBeInTheDocument();
    expect(screen.getByText("ada@example.com")).toBeInTheDocument();
    expect(screen.getByText("The keelhold starts with you.")).toBeInTheDocument();
    expect(screen.getByRole("img", { name: "Moorfin" })).toHaveStyle({ width: "36px" });
    expect(field()).toHaveAttribute("id", "account-name");
    expect(field()).toBeRequired();
  });

  it.each([
    ["google", false, "Verification pending · Google"],
    ["apple", true, "Verified · Apple"],
    ["microsoft", true, "Verified · Microsoft"],
  ] as const)("verification line for a %s account, verified %s", async (provider, emailVerified, line) => {
    await renderApp({ user: makeUser({ provider, emailVerified }) });
    expect(screen.getByText(/^Verifi/).textContent).toBe(line);
  });

  it("enables saving only for a name that differs once trimmed", async () => {
    const user = userEvent.setup();
    await renderApp({ user: makeUser({ name: "Ada" }) });
    expect(field()).toHaveValue("Ada");
    expect(saveButton()).toBeDisabled();
    for (const [text, enabled] of [
      ["Ada King", true],
      ["Ada", false],
      ["   ", false],
      ["  Ada\t", false],
      ["\u00a0Ada\u2003", false],
      [" Ada K ", true],
    ] as const) {
      await user.clear(field());
      if (text) await user.type(field(), text);
      expect({ text, enabled: !saveButton().hasAttribute("disabled") }).toEqual({ text, enabled });
    }
  });

  it("enables saving at once when the stored name has white space around it", async () => {
    await renderApp({ user: makeUser({ name: " Ada " }) });
    expect(field()).toHaveValue(" Ada ");
    expect(saveButton()).toBeEnabled();
  });

  it("takes at most 100 characters in the name field", async () => {
    const user = userEvent.setup();
    await renderApp({ user: makeUser() });
    await user.clear(field());
    await user.type(field(), "x".repeat(101));
    expect(field().value).toHaveLength(100);
    await user.clear(field());
    await user.click(field());
    await user.paste("y".repeat(150));
    expect(field().value).toBe("y".repeat(100));
  });

  it("saves the name as typed, shows Saved, and goes back to Save name on the next keystroke", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser({ name: "Ada" }) });
    await user.clear(field());
    await user.type(field(), "  Ada King {Enter}");
    expect(shell.open("auth_update_name").args).toEqual({ name: "  Ada King " });
    // Everything is disabled while the save runs.
    expect(field()).toBeDisabled();
    expect(saveButton()).toBeDisabled();
    expect(saveButton()).toHaveTextContent("Save name");
    expect(saveButton().querySelector("svg.animate-spin")).not.toBeNull();
    actionButtons().forEach((b) => expect(b).toBeDisabled());
    await shell.open("auth_update_name").resolve(makeUser({ name: "Ada King" }));
    expect(saveButton()).toHaveTextContent("Saved");
    expect(saveButton()).toBeDisabled();
    expect(field()).toHaveValue("  Ada King ");
    actionButtons().forEach((b) => expect(b).toBeEnabled());
    await user.type(field(), "x");
    expect(saveButton()).toHaveTextContent("Save name");
    expect(saveButton()).toBeEnabled();
  });

  it("submits nothing on Enter while saving is not allowed", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser({ name: "Ada" }) });
    await user.type(field(), "{Enter}");
    await user.clear(field());
    await user.type(field(), " Ada {Enter}");
    expect(shell.commands()).not.toContain("auth_update_name");
  });

  it("shows a failed save's message; typing keeps it, the next action clears it", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser({ name: "Ada" }) });
    await user.clear(field());
    await user.type(field(), "Ada King");
    await user.click(saveButton());
    await shell.open("auth_update_name").reject("Your name could not be saved. Please try again.");
    expect(screen.getByRole("alert")).toHaveTextContent("Your name could not be saved. Please try again.");
    expect(field()).toHaveValue("Ada King");
    expect(saveButton()).toHaveTextContent("Save name");
    await user.type(field(), "!");
    expect(screen.getByRole("alert")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Privacy" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await shell.open("auth_privacy").resolve(null);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a privacy failure in the error line", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser() });
    await user.click(screen.getByRole("button", { name: "Privacy" }));
    expect(field()).toBeDisabled();
    await shell.open("auth_privacy").reject("The privacy page could not be opened.");
    expect(screen.getByRole("alert")).toHaveTextContent("The privacy page could not be opened.");
  });

  it("signs out at once behind the spinner, and a failed sign-out's message shows on the sign-in card", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser() });
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    expect(screen.queryAllByRole("button")).toHaveLength(0);
    await shell.open("auth_sign_out").reject("Quillmoor could not be reached. Check your connection and try again.");
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent("MAKEWAVES.");
    expect(screen.getByRole("alert")).toHaveTextContent("Quillmoor could not be reached. Check your connection and try again.");
  });

  it.each([
    ["declined", "resolve", false, null],
    ["failed", "reject", "Account deletion requires a recent sign-in. Sign out, sign in, then try again.", "Account deletion requires a recent sign-in. Sign out, sign in, then try again."],
  ] as const)("a %s deletion leaves the account on screen", async (_, how, answer, message) => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser() });
    await user.click(screen.getByRole("button", { name: "Delete account" }));
    actionButtons().forEach((b) => expect(b).toBeDisabled());
    expect(field()).toBeDisabled();
    await shell.open("auth_delete_account")[how](answer);
    expect(screen.getByText("ada@example.com")).toBeInTheDocument();
    actionButtons().forEach((b) => expect(b).toBeEnabled());
    if (message) expect(screen.getByRole("alert")).toHaveTextContent(message);
    else expect(screen.queryByRole("alert")).toBeNull();
  });

  it("goes straight to the sign-in card after a confirmed deletion", async () => {
    const user = userEvent.setup();
    const { shell } = await renderApp({ user: makeUser() });
    await user.click(screen.getByRole("button", { name: "Delete account" }));
    await shell.open("auth_delete_account").resolve(true);
    expect(screen.getByRole("button", { name: "Continue with Google" })).toBeEnabled();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(shell.commands().filter((c) => c === "auth_get_user")).toHaveLength(1);
  });
});
