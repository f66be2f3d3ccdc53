import { createContext, type ReactNode } from "react";

export const ThemeContext = createContext("brand");

export function ThemeProvider({ value, children }: { value: string; children: ReactNode }) {
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}
