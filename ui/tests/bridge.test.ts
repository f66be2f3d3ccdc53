import { afterEach, describe, expect, it } from "vitest";
import { authBridge, invokeCommand, isDesktopShell, openPrivacyPage } from "../src/auth/bridge";
import { ALL_PROVIDERS, FakeShell, makeUser } from "./fake-shell";

const OUTSIDE = "Open Quillmoor for Mac or Windows to sign in.";
const GENERIC = "The account request failed. Please try again.";

describe("authBridge", () => {
  afterEach(() => {
    delete window.quillmoorShell;
    delete window.isQuillmoorShell;
  });

  it.each([
    ["auth:getProviders", [], "auth_get_providers", {}, ALL_PROVIDERS, { providers: ALL_PROVIDERS }],
    ["auth:getUser", [], "auth_get_user", {}, null, { user: null }],
    ["auth:getUser", [], "auth_get_user", {}, makeUser(), { user: makeUser() }],
    ["auth:signIn", ["apple", "ignored"], "auth_sign_in", { provider: "apple" }, makeUser(), { user: makeUser() }],
    ["auth:cancel", [], "auth_cancel", {}, "anything", { ok: true }],
    ["auth:signOut", [], "auth_sign_out", {}, null, { ok: true }],
    ["auth:updateName", ["  Ada  "], "auth_update_name", { name: "  Ada  " }, makeUser(), { user: makeUser() }],
    ["auth:deleteAccount", [], "auth_delete_account", {}, true, { ok: true }],
    ["auth:deleteAccount", [], "auth_delete_account", {}, false, { cancelled: true }],
    ["auth:privacy", [], "auth_privacy", {}, null, { ok: true }],
  ])("%s %j sends %s and maps its answer", async (action, args, command, commandArgs, answer, record) => {
    const shell = new FakeShell().install().answer(command, answer);
    expect(await authBridge(action, ...args)).toEqual(record);
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0]).toMatchObject({ command, args: commandArgs });
  });

  it.each([
    ["a message text is passed on unchanged", "Sign-in timed out. Please try again.", "Sign-in timed out. Please try again."],
    ["an Error object gets the generic text", new Error("boom"), GENERIC],
    ["an object gets the generic text", { message: "nope" }, GENERIC],
    ["undefined gets the generic text", undefined, GENERIC],
  ])("a failed call: %s", async (_, failure, text) => {
    new FakeShell().install().fail("auth_sign_in", failure);
    expect(await authBridge("auth:signIn", "google")).toEqual({ error: text });
  });

  it("answers a name outside the table as unsupported and sends nothing", async () => {
    const shell = new FakeShell().install();
    expect(await authBridge("auth:rename", "x")).toEqual({ error: "Unsupported account action." });
    expect(shell.calls).toHaveLength(0);
  });

  it("sends nothing outside the shell, whatever the action", async () => {
    const shell = new FakeShell().install();
    delete window.isQuillmoorShell;
    for (const action of ["auth:getProviders", "auth:getUser", "auth:signIn", "auth:deleteAccount", "auth:privacy", "auth:rename"]) {
      expect(await authBridge(action, "google")).toEqual({ error: OUTSIDE });
    }
    expect(shell.calls).toHaveLength(0);
  });

  it("reads the shell flag anew at every call", async () => {
    new FakeShell().install().answer("auth_get_user", null);
    expect(isDesktopShell()).toBe(true);
    window.isQuillmoorShell = false;
    expect(await authBridge("auth:getUser")).toEqual({ error: OUTSIDE });
    window.isQuillmoorShell = true;
    expect(await authBridge("auth:getUser")).toEqual({ user: null });
  });

  it("turns a missing page object into the generic failure instead of throwing", async () => {
    window.isQuillmoorShell = true;
    expect(await authBridge("auth:getUser")).toEqual({ error: GENERIC });
  });
});

describe("invokeCommand", () => {
  it("sends an empty argument object when none is given and passes options on", async () => {
    const shell = new FakeShell().install().answer("auth_get_user", null).answer("auth_sign_in", makeUser());
    await invokeCommand("auth_get_user");
    const options = { headers: {} };
    await expect(invokeCommand("auth_sign_in", { provider: "google" }, options)).resolves.toEqual(makeUser());
    expect(shell.calls.map(({ args, options }) => [args, options])).toEqual([
      [{}, undefined],
      [{ provider: "google" }, options],
    ]);
  });

  it("fails with the value the call failed with", async () => {
    new FakeShell().install().fail("auth_privacy", "The privacy page could not be opened.");
    await expect(invokeCommand("auth_privacy")).rejects.toBe("The privacy page could not be opened.");
  });
});

describe("openPrivacyPage", () => {
  it("completes with nothing when the page was opened", async () => {
    const shell = new FakeShell().install().answer("auth_privacy", null);
    await expect(openPrivacyPage()).resolves.toBeUndefined();
    expect(shell.commands()).toEqual(["auth_privacy"]);
  });

  it("fails with an Error carrying the message", async () => {
    new FakeShell().install().fail("auth_privacy", "The privacy page could not be opened.");
    await expect(openPrivacyPage()).rejects.toThrow(new Error("The privacy page could not be opened."));
  });
});
