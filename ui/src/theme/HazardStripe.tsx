import { cx } from "./classes";

// Size and position come from the caller's classes.
export function HazardStripe({ className = "", animated = false }: { className?: string; animated?: boolean }) {
  return <div aria-hidden="true" className={cx("qm-hazard", "shrink-0", animated && "qm-hazard-move", className)} />;
}
