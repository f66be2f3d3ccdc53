import { act, render, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AuthProvider, isSignedIn, NO_PROVIDERS, useAuth, type AuthContextValue } from "../src/auth/AuthProvider";
import type { UserProfile } from "../src/auth/bridge";
import { ALL_PROVIDERS, FakeShell, makeUser } from "./fake-shell";

// Renders one store and hands out its latest context value.
function renderStore() {
  let latest: AuthContextValue | null = null;
  function Probe() {
    latest = useAuth();
    return null;
  }
  const view = render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  );
  return { auth: () => latest!, unmount: view.unmount };
}

function snapshot(auth: AuthContextValue) {
  const { status, user, error, configured, pendingProvider } = auth;
  return { status, user, error, configured, pendingProvider };
}

// A shell whose start-up answers with the given user and all providers.
async function startedStore(user: UserProfile | null) {
  const shell = new FakeShell().install().answer("auth_get_providers", ALL_PROVIDERS).answer("auth_get_user", user);
  const store = renderStore();
  await act(async () => {});
  shell.hold("auth_get_providers").hold("auth_get_user");
  return { shell, ...store };
}

describe("AuthProvider start-up check", () => {
  it("asks both queries at once and shows checking until both answer", async () => {
    const shell = new FakeShell().install();
    const { auth } = renderStore();
    expect(shell.commands().sort()).toEqual(["auth_get_providers", "auth_get_user"]);
    expect(snapshot(auth())).toEqual({
      status: "checking",
      user: null,
      error: null,
      configured: NO_PROVIDERS,
      pendingProvider: null,
    });
    await shell.open("auth_get_user").resolve(makeUser());
    expect(auth().status).toBe("checking");
    await shell.open("auth_get_providers").resolve({ apple: false, google: true, microsoft: false });
    expect(snapshot(auth())).toMatchObject({
      status: "signed-in",
      user: makeUser(),
      error: null,
      configured: { apple: false, google: true, microsoft: false },
    });
  });

  const PROVIDERS_DOWN = "Quillmoor could not be reached. Check your connection and try again.";
  const STORAGE = "Secure account storage is unavailable. Please try again.";
  it.each([
    ["no stored user", { ok: ALL_PROVIDERS }, { ok: null }, { status: "signed-out", user: null, error: null, configured: ALL_PROVIDERS }],
    ["availability fails, user found", { fail: PROVIDERS_DOWN }, { ok: makeUser() }, { status: "signed-in", user: makeUser(), error: PROVIDERS_DOWN, configured: NO_PROVIDERS }],
    ["user query fails", { ok: ALL_PROVIDERS }, { fail: STORAGE }, { status: "signed-out", user: null, error: STORAGE, configured: ALL_PROVIDERS }],
    ["both fail: the user query's message wins", { fail: PROVIDERS_DOWN }, { fail: STORAGE }, { status: "signed-out", user: null, error: STORAGE, configured: NO_PROVIDERS }],
    ["a non-text failure", { fail: 42 }, { ok: null }, { status: "signed-out", user: null, error: "The account request failed. Please try again.", configured: NO_PROVIDERS }],
  ])("%s", async (_, providers, user, expected) => {
    const shell = new FakeShell().install();
    const { auth } = renderStore();
    const settle = (call: ReturnType<FakeShell["open"]>, how: { ok?: unknown; fail?: unknown }) =>
      "fail" in how ? call.reject(how.fail) : call.resolve(how.ok);
    await settle(shell.open("auth_get_providers"), providers);
    await settle(shell.open("auth_get_user"), user);
    expect(snapshot(auth())).toEqual({ ...expected, pendingProvider: null });
  });

  it("ends signed out with the outside-the-shell message and sends nothing outside the shell", async () => {
    // The page object is there, but not the shell's flag.
    const shell = new FakeShell().install();
    delete window.isQuillmoorShell;
    const { auth } = renderStore();
    await act(async () => {});
    expect(shell.calls).toHaveLength(0);
    expect(snapshot(auth())).toEqual({
      status: "signed-out",
      user: null,
      error: "Open Quillmoor for Mac or Windows to sign in.",
      configured: NO_PROVIDERS,
      pendingProvider: null,
    });
  });

  it("refuses a sign-in and a second check while the check runs", async () => {
    const shell = new FakeShell().install();
    const { auth } = renderStore();
    let signedIn: boolean | undefined;
    await act(async () => {
      signedIn = await auth().signIn("google");
      await auth().refresh();
    });
    expect(signedIn).toBe(false);
    expect(shell.commands()).toHaveLength(2);
    expect(auth().status).toBe("checking");
  });

  it("keeps its operations and its key order across renders", async () => {
    const { auth } = await startedStore(null);
    const first = auth();
    expect(Object.keys(first)).toEqual([
      "status", "user", "error", "configured", "pendingProvider",
      "refresh", "cancel", "signIn", "signOut", "updateName", "deleteAccount",
    ]);
    await act(async () => void auth().signIn("google"));
    expect(auth()).not.toBe(first);
    for (const op of ["refresh", "cancel", "signIn", "signOut", "updateName", "deleteAccount"] as const) {
      expect(auth()[op]).toBe(first[op]);
    }
  });
});

describe("AuthProvider sign-in", () => {
  it("connects, then signs in with the answered user", async () => {
    const { shell, auth } = await startedStore(null);
    let result: Promise<boolean> | undefined;
    act(() => void (result = auth().signIn("microsoft")));
    expect(snapshot(auth())).toMatchObject({ status: "connecting", pendingProvider: "microsoft", error: null });
    expect(shell.open("auth_sign_in").args).toEqual({ provider: "microsoft" });
    await shell.open("auth_sign_in").resolve(makeUser({ provider: "microsoft" }));
    await expect(result).resolves.toBe(true);
    expect(snapshot(auth())).toMatchObject({ status: "signed-in", user: makeUser({ provider: "microsoft" }), pendingProvider: null });
  });

  it("ends signed out with the message when the sign-in fails, and can start again", async () => {
    const { shell, auth } = await startedStore(null);
    let result: Promise<boolean> | undefined;
    act(() => void (result = auth().signIn("google")));
    await shell.open("auth_sign_in").reject("Sign-in timed out. Please try again.");
    await expect(result).resolves.toBe(false);
    expect(snapshot(auth())).toMatchObject({ status: "signed-out", error: "Sign-in timed out. Please try again.", pendingProvider: null, user: null });
    act(() => void auth().signIn("apple"));
    expect(snapshot(auth())).toMatchObject({ status: "connecting", pendingProvider: "apple", error: null });
  });

  it("refuses a second sign-in while one is waiting", async () => {
    const { shell, auth } = await startedStore(null);
    act(() => void auth().signIn("google"));
    let second: boolean | undefined;
    await act(async () => void (second = await auth().signIn("apple")));
    expect(second).toBe(false);
    expect(shell.commands().filter((c) => c === "auth_sign_in")).toHaveLength(1);
    expect(auth().pendingProvider).toBe("google");
  });
});

describe("AuthProvider cancel", () => {
  it.each([
    ["the cancelled message", "reject", "Sign-in cancelled."],
    ["a user that arrives too late", "resolve", makeUser()],
  ] as const)("drops the sign-in's later answer: %s", async (_, how, late) => {
    const { shell, auth } = await startedStore(null);
    let result: Promise<boolean> | undefined;
    act(() => void (result = auth().signIn("google")));
    act(() => void auth().cancel());
    // Nothing moves until the cancel command answers.
    expect(snapshot(auth())).toMatchObject({ status: "connecting", pendingProvider: "google" });
    await shell.open("auth_cancel").reject("Secure account storage is unavailable. Please try again.");
    const afterCancel = { status: "signed-out", user: null, error: null, pendingProvider: null };
    expect(snapshot(auth())).toMatchObject(afterCancel);
    await shell.open("auth_sign_in")[how](late);
    await expect(result).resolves.toBe(false);
    expect(snapshot(auth())).toMatchObject(afterCancel);
    // The store is free again for a new sign-in.
    act(() => void auth().signIn("apple"));
    expect(auth().status).toBe("connecting");
  });
});

describe("AuthProvider sign-out", () => {
  it.each([
    ["succeeds", "resolve", null, null],
    ["fails: still signed out, with the message", "reject", "Quillmoor could not be reached. Check your connection and try again.", "Quillmoor could not be reached. Check your connection and try again."],
  ] as const)("%s", async (_, how, answer, error) => {
    const { shell, auth } = await startedStore(makeUser());
    act(() => void auth().signOut());
    expect(snapshot(auth())).toMatchObject({ status: "signing-out", user: null, error: null });
    await shell.open("auth_sign_out")[how](answer);
    expect(snapshot(auth())).toMatchObject({ status: "signed-out", user: null, error });
  });

  it("overrides a running check and leaves it nothing to apply", async () => {
    const shell = new FakeShell().install();
    const { auth } = renderStore();
    act(() => void auth().signOut());
    await shell.open("auth_sign_out").resolve(null);
    await shell.open("auth_get_providers").resolve(ALL_PROVIDERS);
    await shell.open("auth_get_user").resolve(makeUser());
    expect(snapshot(auth())).toMatchObject({ status: "signed-out", user: null, configured: NO_PROVIDERS });
  });
});

describe("AuthProvider rename", () => {
  it("sends the name untrimmed and applies the answered user without changing the status", async () => {
    const { shell, auth } = await startedStore(makeUser());
    let done: Promise<void> | undefined;
    act(() => void (done = auth().updateName("  Ada King ")));
    expect(shell.open("auth_update_name").args).toEqual({ name: "  Ada King " });
    await shell.open("auth_update_name").resolve(makeUser({ name: "Ada King" }));
    await expect(done).resolves.toBeUndefined();
    expect(snapshot(auth())).toMatchObject({ status: "signed-in", user: makeUser({ name: "Ada King" }) });
  });

  it("is not applied when a sign-out started meanwhile, and still fails with its message", async () => {
    const { shell, auth } = await startedStore(makeUser());
    let first: Promise<void> | undefined;
    let second: Promise<void> | undefined;
    act(() => {
      first = auth().updateName("Ada King");
      second = auth().updateName("Ada Byron");
    });
    act(() => void auth().signOut());
    await shell.open("auth_sign_out").resolve(null);
    await shell.calls.find((c) => c.args.name === "Ada King")!.resolve(makeUser({ name: "Ada King" }));
    await expect(first).resolves.toBeUndefined();
    expect(auth().user).toBeNull();
    const rejected = expect(second).rejects.toThrow("Your name could not be saved. Please try again.");
    await shell.open("auth_update_name").reject("Your name could not be saved. Please try again.");
    await rejected;
  });

  it("fails with the message and changes nothing", async () => {
    const { shell, auth } = await startedStore(makeUser());
    const before = snapshot(auth());
    let done: Promise<void> | undefined;
    act(() => void (done = auth().updateName("")));
    const rejected = expect(done).rejects.toThrow("Enter a name between 1 and 100 characters.");
    await shell.open("auth_update_name").reject("Enter a name between 1 and 100 characters.");
    await rejected;
    expect(snapshot(auth())).toEqual(before);
  });
});

describe("AuthProvider deletion", () => {
  it("changes nothing when declined", async () => {
    const { shell, auth } = await startedStore(makeUser());
    const before = snapshot(auth());
    let done: Promise<void> | undefined;
    act(() => void (done = auth().deleteAccount()));
    await shell.open("auth_delete_account").resolve(false);
    await expect(done).resolves.toBeUndefined();
    expect(snapshot(auth())).toEqual(before);
  });

  it("fails with the message and changes nothing when the deletion fails", async () => {
    const { shell, auth } = await startedStore(makeUser());
    const before = snapshot(auth());
    let done: Promise<void> | undefined;
    act(() => void (done = auth().deleteAccount()));
    const rejected = expect(done).rejects.toThrow("The confirmation could not be opened.");
    await shell.open("auth_delete_account").reject("The confirmation could not be opened.");
    await rejected;
    expect(snapshot(auth())).toEqual(before);
  });

  it("signs out when confirmed, and a rename still waiting is not applied", async () => {
    const { shell, auth } = await startedStore(makeUser());
    act(() => {
      void auth().updateName("Ada King");
      void auth().deleteAccount();
    });
    await shell.open("auth_delete_account").resolve(true);
    expect(snapshot(auth())).toMatchObject({ status: "signed-out", user: null, error: null });
    await shell.open("auth_update_name").resolve(makeUser({ name: "Ada King" }));
    expect(auth().user).toBeNull();
  });
});

describe("AuthProvider removal", () => {
  it("lets no later answer apply", async () => {
    const { shell, auth, unmount } = await startedStore(null);
    let result: Promise<boolean> | undefined;
    act(() => void (result = auth().signIn("google")));
    unmount();
    await shell.open("auth_sign_in").resolve(makeUser());
    await expect(result).resolves.toBe(false);
    expect(shell.commands()).not.toContain("auth_cancel");
  });
});

describe("isSignedIn", () => {
  it.each([
    ["signed-in", makeUser(), true],
    ["signed-in", null, false],
    ["signed-out", makeUser(), false],
    ["checking", makeUser(), false],
    ["connecting", null, false],
    ["signing-out", makeUser(), false],
  ] as const)("%s with %j is %s", (status, user, expected) => {
    expect(isSignedIn(status, user)).toBe(expected);
  });
});

describe("useAuth", () => {
  it("fails outside an AuthProvider", () => {
    expect(() => renderHook(() => useAuth())).toThrow("useAuth must be used inside AuthProvider");
  });
});
