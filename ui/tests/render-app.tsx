import { act, render } from "@testing-library/react";
import { AppRoot } from "../src/AppRoot";
import { AuthProvider } from "../src/auth/AuthProvider";
import type { ProviderFlags, UserProfile } from "../src/auth/bridge";
import { ALL_PROVIDERS, FakeShell } from "./fake-shell";

// The page's tree as the entry mounts it, with the start-up check answered.
export async function renderApp(start: { providers?: ProviderFlags; user?: UserProfile | null; userError?: string } = {}) {
  const shell = new FakeShell().install().answer("auth_get_providers", start.providers ?? ALL_PROVIDERS);
  if (start.userError !== undefined) shell.fail("auth_get_user", start.userError);
  else shell.answer("auth_get_user", start.user ?? null);
  const view = render(
    <AuthProvider>
      <div className="moorfin-root h-full">
        <AppRoot />
      </div>
    </AuthProvider>,
  );
  await act(async () => {});
  shell.hold("auth_get_providers").hold("auth_get_user");
  return { shell, ...view };
}
