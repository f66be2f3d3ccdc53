import { CircleAlert, LoaderCircle, ShieldCheck } from "lucide-react";
import { useAnimate } from "motion/react-mini";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useAuth } from "../auth/AuthProvider";
import { openPrivacyPage, type ProviderId } from "../auth/bridge";
import {
  FocusHolder,
  focusIsIdle,
  focusOn,
  isEnabled,
  startedByKey,
  useCardFocus,
  useFocusHandoff,
  useFocusHolder,
} from "../focus";
import { BrandMark } from "../theme/BrandMark";
import { HazardStripe } from "../theme/HazardStripe";

// Top-to-bottom order on screen.
export const PROVIDER_BUTTONS: readonly { id: ProviderId; label: string }[] = [
  { id: "google", label: "Continue with Google" },
  { id: "microsoft", label: "Continue with Microsoft" },
  { id: "apple", label: "Continue with Apple" },
];

export function ProviderGlyph({ id }: { id: ProviderId }) {
  if (id === "microsoft") {
    return (
      <svg viewBox="0 0 16 16" width={16} height={16} aria-hidden="true">
        <rect x="0" y="0" width="7.5" height="7.5" fill="#F25022" />
        <rect x="8.5" y="0" width="7.5" height="7.5" fill="#7FBA00" />
        <rect x="0" y="8.5" width="7.5" height="7.5" fill="#00A4EF" />
        <rect x="8.5" y="8.5" width="7.5" height="7.5" fill="#FFB900" />
      </svg>
    );
  }
  if (id === "apple") {
    return (
      <svg viewBox="0 0 24 24" width={16} height={16} aria-hidden="true">
        <path
          fill="currentColor"
          d="M17.05 20.28c-.98.95-2.05.8-3.08.35-1.09-.46-2.09-.48-3.24 0-1.44.62-2.2.44-3.06-.35C2.79 15.25 3.51 7.59 9.05 7.31c1.35.07 2.29.74 3.08.8 1.18-.24 2.31-.93 3.57-.84 1.51.12 2.65.72 3.4 1.8-3.12 1.87-2.38 5.98.48 7.13-.57 1.5-1.31 2.99-2.54 4.09zM12.03 7.25c-.15-2.23 1.66-4.07 3.74-4.25.29 2.58-2.34 4.5-3.74 4.25z"
        />
      </svg>
    );
  }
  return (
    <svg viewBox="0 0 24 24" width={16} height={16} aria-hidden="true">
      <path
        fill="#4285F4"
        d="M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92c-.26 1.37-1.04 2.53-2.21 3.31v2.77h3.57c2.08-1.92 3.28-4.74 3.28-8.09z"
      />
      <path
        fill="#34A853"
        d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53H2.18v2.84C3.99 20.53 7.7 23 12 23z"
      />
      <path
        fill="#FBBC05"
        d="M5.84 14.09c-.22-.66-.35-1.36-.35-2.09s.13-1.43.35-2.09V7.07H2.18C1.43 8.55 1 10.22 1 12s.43 3.45 1.18 4.93l3.66-2.84z"
      />
      <path
        fill="#EA4335"
        d="M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15C17.45 2.09 14.97 1 12 1 7.7 1 3.99 3.47 2.18 7.07l3.66 2.84c.87-2.6 3.3-4.53 6.16-4.53z"
      />
    </svg>
  );
}

// The status line's two texts; the card and the spinner that stands for it are named after it.
const STATUS_IDLE = "Your Quillmoor account";
const STATUS_CONNECTING = "Finish in your browser";
const STATUS_LINE_ID = "sign-in-status";

export function SignInPanel({ onSignedIn }: { onSignedIn?: () => void }) {
  const { status, error, configured, pendingProvider, signIn, cancel, refresh } = useAuth();
  const connecting = status === "connecting";
  const card = useFocusHolder();
  const handoff = useFocusHandoff();
  const providerButtons = useRef<Partial<Record<ProviderId, HTMLButtonElement | null>>>({});
  // The provider whose sign-in started here: a sign-in that fails gives its button the focus back.
  const returnTo = useRef<ProviderId | null>(null);
  const line = connecting ? STATUS_CONNECTING : STATUS_IDLE;

  useLayoutEffect(() => {
    if (connecting || returnTo.current === null) return;
    const button = providerButtons.current[returnTo.current] ?? null;
    returnTo.current = null;
    if (!focusIsIdle(card.current)) return;
    if (isEnabled(button)) focusOn(button, handoff.shown);
  }, [connecting]);

  async function start(provider: ProviderId, byKey: boolean) {
    handoff.shown = byKey;
    // Every provider button is disabled while the sign-in runs, so the card holds the focus; the
    // person may be back from the browser long before it ends.
    returnTo.current = provider;
    focusOn(card.current, byKey);
    const signedIn = await signIn(provider);
    if (signedIn && onSignedIn) onSignedIn();
  }

  function cancelOrRetry(byKey: boolean) {
    handoff.shown = byKey;
    // Either way the card takes the focus: a cancelled sign-in stays on it, and a check
    // hands it to the card that follows, so a second press starts nothing.
    returnTo.current = null;
    focusOn(card.current, byKey);
    void (connecting ? cancel() : refresh());
  }

  return (
    <div>
      {error ? (
        <div
          role="alert"
          className="mb-3 flex items-start gap-2 rounded-ctl border border-qm-fault/30 bg-qm-fault/10 px-3 py-2 text-[12px] text-qm-fault"
        >
          <CircleAlert size={14} className="mt-0.5 shrink-0" />
          <p>{error}</p>
        </div>
      ) : null}
      <div className="flex flex-col gap-2">
        {PROVIDER_BUTTONS.map(({ id, label }) => {
          const offered = configured[id];
          const pending = connecting && pendingProvider === id;
          return (
            <button
              key={id}
              ref={(button) => {
                providerButtons.current[id] = button;
              }}
              type="button"
              disabled={status !== "signed-out" || !offered}
              title={offered ? undefined : "Temporarily unavailable"}
              onClick={(event) => void start(id, startedByKey(event))}
              className="flex h-11 w-full items-center justify-center gap-2.5 rounded-ctl bg-qm-ink text-[15px] font-semibold text-qm-black transition-[background-color] hover:bg-white focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-qm-yellow disabled:cursor-not-allowed disabled:opacity-60"
            >
              {pending ? <LoaderCircle size={16} className="animate-spin" /> : <ProviderGlyph id={id} />}
              {pending ? "Signing in…" : label}
            </button>
          );
        })}
      </div>
      {connecting || error ? (
        <button
          type="button"
          onClick={(event) => cancelOrRetry(startedByKey(event))}
          className="mt-3 w-full rounded-ctl px-3 py-2 font-mono text-[12px] text-qm-yellow"
        >
          {connecting ? "Cancel sign-in" : "Try again"}
        </button>
      ) : null}
      {/* The engine announces a line that comes in, not a text that changes in place. */}
      <div
        role="status"
        className="mt-3 flex items-center justify-center gap-1.5 font-mono text-[10px] tracking-[.08em] text-qm-ink/45 uppercase"
      >
        <ShieldCheck size={12} className="text-qm-yellow" />
        <p key={line} id={STATUS_LINE_ID}>
          {line}
        </p>
      </div>
    </div>
  );
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion)").matches;
}

// Rises into place each time it is mounted; drawn in place under reduced motion. It takes the
// focus from script only, named after the status line, and holds it while the sign-in runs.
function Card({ still, busy, children }: { still: boolean; busy: boolean; children: ReactNode }) {
  const [scope, animate] = useAnimate<HTMLElement>();
  useCardFocus(scope);
  useLayoutEffect(() => {
    if (still) return;
    const entrance = animate(
      scope.current,
      { opacity: [0, 1], transform: ["translateY(12px)", "translateY(0px)"] },
      { duration: 0.25, ease: "easeOut" },
    );
    return () => entrance.stop();
  }, [animate, scope, still]);
  return (
    <section
      ref={scope}
      tabIndex={-1}
      aria-labelledby={STATUS_LINE_ID}
      aria-busy={busy}
      className="relative overflow-hidden rounded-card border border-qm-ink/10 bg-qm-raised"
    >
      <FocusHolder.Provider value={scope}>{children}</FocusHolder.Provider>
    </section>
  );
}

// Stands for the sign-in screen while a check or a sign-out runs, and holds the focus meanwhile.
function SpinnerView() {
  const view = useRef<HTMLElement>(null);
  // It fills the window, where the focus drawn around it could not be seen, and goes again soon.
  useCardFocus(view, true);
  return (
    <section
      ref={view}
      tabIndex={-1}
      aria-label={STATUS_IDLE}
      aria-busy="true"
      className="flex h-full w-full items-center justify-center bg-qm-black outline-none"
    >
      <LoaderCircle size={24} className="animate-spin text-qm-yellow" />
    </section>
  );
}

export function SignInScreen() {
  const { status } = useAuth();
  const [privacyError, setPrivacyError] = useState<string | null>(null);
  // Read once per mount: a changed system setting applies from the next mount.
  const [reducedMotion] = useState(prefersReducedMotion);

  async function showPrivacyPage() {
    try {
      await openPrivacyPage();
    } catch (failure) {
      setPrivacyError((failure as Error).message);
    }
  }

  if (status === "checking" || status === "signing-out") return <SpinnerView />;

  return (
    <div className="flex h-full w-full overflow-y-auto bg-qm-black px-6 py-8 font-body text-qm-ink">
      {/* Auto margins centre the column and keep its top reachable when it is taller than the window. */}
      <div className="m-auto w-full max-w-[440px]">
        <Card still={reducedMotion} busy={status === "connecting"}>
          <HazardStripe animated className="absolute inset-x-0 top-0 h-2" />
          <div className="px-8 pt-9 pb-7">
            <div className="flex items-center justify-between">
              <BrandMark size={56} />
              <p className="font-mono text-[9px] tracking-widest text-qm-yellow uppercase">Private beta / 01</p>
            </div>
            <h1 className="mt-5 font-display text-[44px] leading-[.88] font-bold tracking-wide uppercase">
              MAKE
              <br />
              <span className="text-qm-yellow">WAVES.</span>
            </h1>
            <p className="mt-3 text-[15px] leading-snug text-qm-ink/65">
              One human. Whole keelhold. Start with your Quillmoor account.
            </p>
            <div className="mt-6 border-t border-qm-ink/10 pt-5">
              <SignInPanel />
              <p className="mt-5 text-center text-[11px] leading-relaxed text-qm-ink/40">
                Sign-in and account management are available in this first beta.
              </p>
              <button
                type="button"
                onClick={() => void showPrivacyPage()}
                className="mt-2 w-full rounded-ctl py-2 text-[11px] text-qm-ink/60"
              >
                Privacy policy
              </button>
              {privacyError ? (
                <p role="alert" className="text-[11px] text-qm-fault">
                  {privacyError}
                </p>
              ) : null}
            </div>
          </div>
        </Card>
      </div>
    </div>
  );
}
