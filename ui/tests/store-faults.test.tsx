import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AuthProvider, NO_PROVIDERS, useAuth, type AuthContextValue } from "../src/auth/AuthProvider";
import { ALL_PROVIDERS, makeUser } from "./fake-shell";

// A bridge that breaks its promise to answer with a record stands in for a
// fault inside an operation; the store must still end in a usable state.
const bridge = vi.hoisted(() => ({ answers: {} as Record<string, unknown> }));
vi.mock("../src/auth/bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../src/auth/bridge")>()),
  authBridge: async (action: string) => bridge.answers[action],
}));

async function renderStore() {
  let latest: AuthContextValue | null = null;
  function Probe() {
    latest = useAuth();
    return null;
  }
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
  );
  await act(async () => {});
  return () => latest!;
}

describe("AuthProvider after a fault inside an operation", () => {
  beforeEach(() => {
    bridge.answers = { "auth:getProviders": { providers: ALL_PROVIDERS }, "auth:getUser": { user: makeUser() } };
  });

  it("the start-up check ends signed out with the connect message", async () => {
    bridge.answers["auth:getUser"] = undefined;
    const auth = await renderStore();
    expect(auth()).toMatchObject({ status: "signed-out", user: null, configured: NO_PROVIDERS, error: "Quillmoor could not connect. Please try again." });
    // Not left busy: a new check runs.
    bridge.answers["auth:getUser"] = { user: null };
    await act(() => auth().refresh());
    expect(auth()).toMatchObject({ status: "signed-out", error: null, configured: ALL_PROVIDERS });
  });

  it("a sign-in ends signed out with its message and completes false", async () => {
    bridge.answers["auth:getUser"] = { user: null };
    const auth = await renderStore();
    let signedIn: boolean | undefined;
    await act(async () => void (signedIn = await auth().signIn("google")));
    expect(signedIn).toBe(false);
    expect(auth()).toMatchObject({ status: "signed-out", pendingProvider: null, error: "Sign-in could not finish. Please try again." });
  });

  it("a sign-out still ends signed out, with its message", async () => {
    const auth = await renderStore();
    await act(() => auth().signOut());
    expect(auth()).toMatchObject({ status: "signed-out", user: null, error: "Sign-out could not be completed. Please try again." });
  });
});
