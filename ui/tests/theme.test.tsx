import { render, screen } from "@testing-library/react";
import { useContext } from "react";
import { describe, expect, it } from "vitest";
import { BrandMark } from "../src/theme/BrandMark";
import { HazardStripe } from "../src/theme/HazardStripe";
import { ThemeContext, ThemeProvider } from "../src/theme/ThemeProvider";

describe("BrandMark", () => {
  it.each([
    [56, "56px", "40"],
    [36, "36px", "26"],
    [undefined, "32px", "23"],
    [25, "25px", "18"],
  ])("size %s draws a %s square with a %spx glyph", (size, side, glyph) => {
    render(<BrandMark size={size} />);
    const mark = screen.getByRole("img", { name: "Moorfin" });
    expect(mark).toHaveStyle({ width: side, height: side });
    const svg = mark.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual([glyph, glyph]);
  });

  it("exposes one image and hides the drawing", () => {
    render(<BrandMark className="ml-2" />);
    expect(screen.getAllByRole("img")).toHaveLength(1);
    const mark = screen.getByRole("img", { name: "Moorfin" });
    expect(mark.querySelector("svg")).toHaveAttribute("aria-hidden", "true");
    expect(mark.className.split(" ").at(-1)).toBe("ml-2");
  });
});

describe("HazardStripe", () => {
  it.each([
    [false, "qm-hazard shrink-0 h-2"],
    [true, "qm-hazard shrink-0 qm-hazard-move h-2"],
  ])("animated %s", (animated, classes) => {
    const { container } = render(<HazardStripe animated={animated} className="h-2" />);
    const stripe = container.firstElementChild!;
    expect(stripe.className).toBe(classes);
    expect(stripe).toHaveAttribute("aria-hidden", "true");
    expect(stripe).toBeEmptyDOMElement();
  });
});

describe("ThemeProvider", () => {
  function Reader() {
    return <span>{useContext(ThemeContext)}</span>;
  }

  it("supplies its value, and the context defaults to brand", () => {
    const { container } = render(
      <>
        <Reader />
        <ThemeProvider value="night">
          <Reader />
        </ThemeProvider>
      </>,
    );
    expect(container.textContent).toBe("brandnight");
  });
});
