import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { AuthProvider } from "./auth/AuthProvider";
import { ThemeProvider } from "./theme/ThemeProvider";
import "./theme/theme.css";

createRoot(document.getElementById("root")!).render(
  <ThemeProvider value="brand">
    <AuthProvider>
      <div className="moorfin-root h-full">
        <AppRoot />
      </div>
    </AuthProvider>
  </ThemeProvider>,
);
