import { cx } from "./classes";

// The glyph fills 72 % of the square; Math.round takes halves upwards.
export function brandGlyphSize(size: number): number {
  return Math.round(size * 0.72);
}

export function BrandMark({ size = 32, className = "" }: { size?: number; className?: string }) {
  const glyph = brandGlyphSize(size);
  return (
    <span
      role="img"
      aria-label="Moorfin"
      className={cx("inline-flex shrink-0 items-center justify-center rounded-ctl bg-qm-yellow", className)}
      style={{ width: size, height: size }}
    >
      <svg viewBox="0 0 32 32" fill="none" aria-hidden="true" width={glyph} height={glyph}>
        <path
          d="M14 10V7.2M14 7.2C13.2 6.3 12.4 5.9 11.5 5.8M14 7.2C14.8 6.3 15.6 5.9 16.5 5.8"
          stroke="#0B0B0C"
          strokeWidth="1.8"
          strokeLinecap="square"
        />
        <path
          d="M3.5 18.2C3.5 14.2 8 11.6 14 10.7C19 10 23.5 12 25.5 15C26.5 13 28 11.8 30 11.6C29.3 13.3 28.9 14.6 29 16C29.9 17.2 30 18.6 29.6 20C28 19.4 26.6 18.7 25.6 17.8C24.2 22.8 19 25.6 12.5 25.6C7 25.6 3.5 22.6 3.5 18.2Z"
          fill="#0B0B0C"
        />
        <rect x="8.4" y="16.3" width="2.2" height="2.2" fill="#FFD400" />
      </svg>
    </span>
  );
}
