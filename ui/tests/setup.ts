import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";

// jsdom has no media queries. The card's entrance needs the Web Animations
// API, which jsdom lacks too, so tests run as under reduced motion; the real
// browser check covers the entrance.
beforeEach(() => {
  window.matchMedia = ((query: string) => ({
    matches: query === "(prefers-reduced-motion)",
    media: query,
    onchange: null,
    addListener() {},
    removeListener() {},
    addEventListener() {},
    removeEventListener() {},
    dispatchEvent: () => false,
  })) as typeof window.matchMedia;
});

afterEach(() => {
  cleanup();
  delete window.quillmoorShell;
  delete window.isQuillmoorShell;
});
