import { useRef } from "react";
import { isSignedIn, useAuth } from "./auth/AuthProvider";
import { FocusHandoff } from "./focus";
import { AccountScreen } from "./screens/AccountScreen";
import { SignInScreen } from "./screens/SignInScreen";

export function AppRoot() {
  const { status, user } = useAuth();
  // Pending at first: the first view drawn takes the focus, unseen, since nothing
  // has been done with the keyboard yet.
  const handoff = useRef<FocusHandoff>({ pending: true, shown: false });
  return (
    <FocusHandoff.Provider value={handoff.current}>
      {isSignedIn(status, user) ? <AccountScreen /> : <SignInScreen />}
    </FocusHandoff.Provider>
  );
}
