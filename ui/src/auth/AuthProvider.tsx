import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { authBridge, type ProviderFlags, type ProviderId, type UserProfile } from "./bridge";

export type AuthStatus = "checking" | "signed-out" | "connecting" | "signed-in" | "signing-out";

export const NO_PROVIDERS: ProviderFlags = Object.freeze({ apple: false, google: false, microsoft: false });

const CONNECT_FAILED_MESSAGE = "Quillmoor could not connect. Please try again.";
const SIGN_IN_FAILED_MESSAGE = "Sign-in could not finish. Please try again.";
const SIGN_OUT_FAILED_MESSAGE = "Sign-out could not be completed. Please try again.";

export interface AuthOperations {
  refresh(): Promise<void>;
  cancel(): Promise<void>;
  signIn(provider: ProviderId): Promise<boolean>;
  signOut(): Promise<void>;
  updateName(name: string): Promise<void>;
  deleteAccount(): Promise<void>;
}

export interface AuthContextValue extends AuthOperations {
  status: AuthStatus;
  user: UserProfile | null;
  error: string | null;
  configured: ProviderFlags;
  pendingProvider: ProviderId | null;
}

export const AuthContext = createContext<AuthContextValue | null>(null);

export function isSignedIn(status: AuthStatus, user: UserProfile | null): boolean {
  return status === "signed-in" && user != null;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (value === null) throw new Error("useAuth must be used inside AuthProvider");
  return value;
}

function isRecord(value: unknown): value is UserProfile {
  return typeof value === "object" && value !== null;
}

interface Setters {
  setStatus(status: AuthStatus): void;
  setUser(user: UserProfile | null): void;
  setError(error: string | null): void;
  setConfigured(flags: ProviderFlags): void;
  setPendingProvider(provider: ProviderId | null): void;
}

// Every operation captures `latestOperation` when it starts and applies its
// answer only while the counter still holds that value, so an answer that
// has been overtaken (a cancelled sign-in's own "cancelled" reply, a rename
// after a sign-out) changes nothing. Only the current operation clears `busy`.
function createOperations(
  latestOperation: { current: number },
  busy: { current: boolean },
  s: Setters,
): AuthOperations {
  const isCurrent = (captured: number) => latestOperation.current === captured;

  async function refresh(): Promise<void> {
    if (busy.current) return;
    const captured = ++latestOperation.current;
    busy.current = true;
    s.setStatus("checking");
    s.setError(null);
    try {
      const [availability, account] = await Promise.all([
        authBridge("auth:getProviders"),
        authBridge("auth:getUser"),
      ]);
      if (!isCurrent(captured)) return;
      s.setConfigured("error" in availability ? NO_PROVIDERS : availability.providers);
      const user = "error" in account ? null : account.user;
      s.setUser(isRecord(user) ? user : null);
      s.setStatus(isRecord(user) ? "signed-in" : "signed-out");
      // The user query's message wins over the availability query's.
      s.setError("error" in account ? account.error : "error" in availability ? availability.error : null);
    } catch {
      if (isCurrent(captured)) {
        s.setUser(null);
        s.setConfigured(NO_PROVIDERS);
        s.setStatus("signed-out");
        s.setError(CONNECT_FAILED_MESSAGE);
      }
    } finally {
      if (isCurrent(captured)) busy.current = false;
    }
  }

  async function signIn(provider: ProviderId): Promise<boolean> {
    if (busy.current) return false;
    const captured = ++latestOperation.current;
    busy.current = true;
    s.setStatus("connecting");
    s.setPendingProvider(provider);
    s.setError(null);
    try {
      // Answers only once the sign-in in the browser has ended.
      const result = await authBridge("auth:signIn", provider);
      if (!isCurrent(captured)) return false;
      if ("error" in result) {
        s.setError(result.error);
        s.setStatus("signed-out");
        return false;
      }
      s.setUser(result.user);
      s.setStatus("signed-in");
      return true;
    } catch {
      if (isCurrent(captured)) {
        s.setError(SIGN_IN_FAILED_MESSAGE);
        s.setStatus("signed-out");
      }
      return false;
    } finally {
      if (isCurrent(captured)) {
        busy.current = false;
        s.setPendingProvider(null);
      }
    }
  }

  async function cancel(): Promise<void> {
    // Advancing the counter alone makes the waiting sign-in stale.
    const captured = ++latestOperation.current;
    try {
      await authBridge("auth:cancel");
    } catch {
      // The answer is not looked at.
    } finally {
      if (isCurrent(captured)) {
        busy.current = false;
        s.setPendingProvider(null);
        s.setUser(null);
        s.setStatus("signed-out");
        s.setError(null);
      }
    }
  }

  async function signOut(): Promise<void> {
    const captured = ++latestOperation.current;
    busy.current = true;
    s.setUser(null);
    s.setStatus("signing-out");
    s.setError(null);
    try {
      const result = await authBridge("auth:signOut");
      if (isCurrent(captured) && "error" in result) s.setError(result.error);
    } catch {
      if (isCurrent(captured)) s.setError(SIGN_OUT_FAILED_MESSAGE);
    } finally {
      // Always ends signed out, even when the command failed.
      if (isCurrent(captured)) {
        busy.current = false;
        s.setStatus("signed-out");
      }
    }
  }

  async function updateName(name: string): Promise<void> {
    const captured = latestOperation.current;
    // Sent as typed: the native side validates and trims.
    const result = await authBridge("auth:updateName", name);
    if ("error" in result) throw new Error(result.error);
    if (isCurrent(captured)) s.setUser(result.user);
  }

  async function deleteAccount(): Promise<void> {
    const captured = latestOperation.current;
    // The confirmation dialog is the native side's.
    const result = await authBridge("auth:deleteAccount");
    if ("error" in result) throw new Error(result.error);
    if ("ok" in result && isCurrent(captured)) {
      latestOperation.current++;
      s.setUser(null);
      s.setStatus("signed-out");
      s.setError(null);
    }
  }

  return { refresh, cancel, signIn, signOut, updateName, deleteAccount };
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const [status, setStatus] = useState<AuthStatus>("checking");
  const [user, setUser] = useState<UserProfile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [configured, setConfigured] = useState<ProviderFlags>(NO_PROVIDERS);
  const [pendingProvider, setPendingProvider] = useState<ProviderId | null>(null);
  const latestOperation = useRef(0);
  const busy = useRef(false);
  const [operations] = useState(() =>
    createOperations(latestOperation, busy, { setStatus, setUser, setError, setConfigured, setPendingProvider }),
  );

  useEffect(() => {
    void operations.refresh();
    return () => {
      // No answer that arrives after removal may change anything.
      latestOperation.current++;
      busy.current = false;
    };
  }, [operations]);

  const value: AuthContextValue = {
    status,
    user,
    error,
    configured,
    pendingProvider,
    refresh: operations.refresh,
    cancel: operations.cancel,
    signIn: operations.signIn,
    signOut: operations.signOut,
    updateName: operations.updateName,
    deleteAccount: operations.deleteAccount,
  };
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
