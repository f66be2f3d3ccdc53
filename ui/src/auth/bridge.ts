// The page's only way to the native side: the shell's injected page object
// and its global flag, and the account actions built on them.

export type ProviderId = "google" | "microsoft" | "apple";

export interface ProviderFlags {
  apple: boolean;
  google: boolean;
  microsoft: boolean;
}

export interface UserProfile {
  id: string;
  name: string;
  email: string;
  emailVerified: boolean;
  provider: ProviderId;
}

export type ErrorResult = { error: string };
export type ProvidersResult = { providers: ProviderFlags };
export type UserResult = { user: UserProfile | null };
export type OkResult = { ok: true };
export type CancelledResult = { cancelled: true };
export type AuthResult = ProvidersResult | UserResult | OkResult | CancelledResult | ErrorResult;

interface BridgeResults {
  "auth:getProviders": ProvidersResult | ErrorResult;
  "auth:getUser": UserResult | ErrorResult;
  "auth:signIn": UserResult | ErrorResult;
  "auth:cancel": OkResult | ErrorResult;
  "auth:signOut": OkResult | ErrorResult;
  "auth:updateName": UserResult | ErrorResult;
  "auth:deleteAccount": OkResult | CancelledResult | ErrorResult;
  "auth:privacy": OkResult | ErrorResult;
}

export type AuthAction = keyof BridgeResults;

interface ShellPageObject {
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    quillmoorShell?: ShellPageObject;
    isQuillmoorShell?: boolean;
  }
}

export const OUTSIDE_SHELL_MESSAGE = "Open Quillmoor for Mac or Windows to sign in.";
export const UNSUPPORTED_ACTION_MESSAGE = "Unsupported account action.";
export const REQUEST_FAILED_MESSAGE = "The account request failed. Please try again.";

export function invokeCommand(
  command: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<unknown> {
  return window.quillmoorShell!.invoke(command, args, options);
}

// Read anew at every call: the shell defines the flag before any page script.
export function isDesktopShell(): boolean {
  return Boolean(window.isQuillmoorShell);
}

async function runAction(action: string, args: unknown[]): Promise<AuthResult> {
  switch (action) {
    case "auth:getProviders":
      return { providers: (await invokeCommand("auth_get_providers")) as ProviderFlags };
    case "auth:getUser":
      return { user: (await invokeCommand("auth_get_user")) as UserProfile | null };
    case "auth:signIn":
      return { user: (await invokeCommand("auth_sign_in", { provider: args[0] })) as UserProfile };
    case "auth:cancel":
      await invokeCommand("auth_cancel");
      return { ok: true };
    case "auth:signOut":
      await invokeCommand("auth_sign_out");
      return { ok: true };
    case "auth:updateName":
      return { user: (await invokeCommand("auth_update_name", { name: args[0] })) as UserProfile };
    case "auth:deleteAccount":
      // Anything but a plain true counts as declined: nothing is signed out then.
      return (await invokeCommand("auth_delete_account")) === true ? { ok: true } : { cancelled: true };
    case "auth:privacy":
      await invokeCommand("auth_privacy");
      return { ok: true };
    default:
      return { error: UNSUPPORTED_ACTION_MESSAGE };
  }
}

// Never fails: every outcome, failures included, becomes a result record.
export function authBridge<A extends AuthAction>(action: A, ...args: unknown[]): Promise<BridgeResults[A]>;
export function authBridge(action: string, ...args: unknown[]): Promise<AuthResult>;
export async function authBridge(action: string, ...args: unknown[]): Promise<AuthResult> {
  if (!isDesktopShell()) return { error: OUTSIDE_SHELL_MESSAGE };
  try {
    return await runAction(action, args);
  } catch (failure) {
    return { error: typeof failure === "string" ? failure : REQUEST_FAILED_MESSAGE };
  }
}

export async function openPrivacyPage(): Promise<void> {
  const result = await authBridge("auth:privacy");
  if ("error" in result) throw new Error(result.error);
}
