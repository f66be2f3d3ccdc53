import { useRef } from "react";
import { isSignedIn, useAuth } from "./auth/AuthProvider";
import { FocusHandoff, type Handoff } from "./focus";
import { AccountScreen } from "./screens/AccountScreen";
import { SignInScreen } from "./screens/SignInScreen";

export function AppRoot() {
  const { status, user } = useAuth();
  const handoff = useRef<Handoff | null>(null);
  return (
    <FocusHandoff.Provider value={handoff}>
      {isSignedIn(status, user) ? <AccountScreen /> : <SignInScreen />}
    </FocusHandoff.Provider>
  );
}
