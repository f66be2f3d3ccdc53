import { isSignedIn, useAuth } from "./auth/AuthProvider";
import { AccountScreen } from "./screens/AccountScreen";
import { SignInScreen } from "./screens/SignInScreen";

export function AppRoot() {
  const { status, user } = useAuth();
  return isSignedIn(status, user) ? <AccountScreen /> : <SignInScreen />;
}
