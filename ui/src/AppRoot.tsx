import { useRef } from "react";
import { isSignedIn, useAuth } from "./auth/AuthProvider";
import { FocusHandoff } from "./focus";
import { AccountScreen } from "./screens/AccountScreen";
import { SignInScreen } from "./screens/SignInScreen";

export function AppRoot() {
  const { status, user } = useAuth();
  // Pending at first: the first view drawn takes the focus.
  const handoff = useRef(true);
  return (
    <FocusHandoff.Provider value={handoff}>
      {isSignedIn(status, user) ? <AccountScreen /> : <SignInScreen />}
    </FocusHandoff.Provider>
  );
}
