import { ArrowUpRight, Check, LoaderCircle, LogOut, ShieldCheck, Trash2 } from "lucide-react";
import { useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { useAuth } from "../auth/AuthProvider";
import { openPrivacyPage, type ProviderId } from "../auth/bridge";
import { focusIsIdle, focusOn, isEnabled, startedByKey, useCardFocus, useFocusHandoff } from "../focus";
import { BrandMark } from "../theme/BrandMark";
import { HazardStripe } from "../theme/HazardStripe";

type AccountAction = "save" | "signout" | "privacy" | "delete";

const REQUEST_FAILED_MESSAGE = "The request failed. Please try again.";

function providerName(provider: ProviderId): string {
  if (provider === "apple") return "Apple";
  if (provider === "google") return "Google";
  return "Microsoft";
}

const actionButton = "flex items-center gap-1.5";

// The card is named after its heading.
const CARD_HEADING_ID = "account-heading";

export function AccountScreen() {
  const { user, updateName, signOut, deleteAccount } = useAuth();
  const [editedName, setEditedName] = useState(user?.name ?? "");
  const [busyAction, setBusyAction] = useState<AccountAction | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  // Each successful save brings in a new save button, which the engine announces.
  const [saves, setSaves] = useState(0);
  const card = useRef<HTMLElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  // The control that started the running action: it gets the focus back when the action ends.
  const returnTo = useRef<HTMLElement | null>(null);
  // Whether the save button was last pressed with a key; Enter in the field presses it too.
  const savePressedByKey = useRef(true);
  const handoff = useFocusHandoff();

  // A new account screen (after a sign-in) takes the focus on its card.
  useCardFocus(card);

  useLayoutEffect(() => {
    if (busyAction !== null || returnTo.current === null) return;
    const control = returnTo.current;
    returnTo.current = null;
    if (!focusIsIdle(card.current)) return;
    // The save button stays disabled after "Saved": the name field is where the person goes on.
    focusOn(isEnabled(control) ? control : field.current, handoff.shown);
  }, [busyAction]);

  if (user === null) return null;

  // One action at a time, judged by the state the screen was last drawn with.
  async function runAction(
    action: AccountAction,
    work: () => Promise<void>,
    startedBy: HTMLElement | null,
    byKey: boolean,
  ) {
    if (busyAction !== null) return;
    handoff.shown = byKey;
    // Every control is disabled while the action runs, so the card holds the focus, undrawn: it
    // would only flash onto the card until the focus goes back or on.
    returnTo.current = startedBy;
    focusOn(card.current, false);
    setBusyAction(action);
    setActionError(null);
    setSaved(false);
    try {
      await work();
      if (action === "save") {
        setSaved(true);
        setSaves((count) => count + 1);
      }
    } catch (failure) {
      setActionError(failure instanceof Error ? failure.message : REQUEST_FAILED_MESSAGE);
    } finally {
      setBusyAction(null);
    }
  }

  const busy = busyAction !== null;
  const trimmed = editedName.trim();
  const canSave = !busy && trimmed !== "" && trimmed !== user.name;

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    // Enter in the field starts the save from the field, a press of the button from the button.
    const from = document.activeElement === field.current ? field.current : saveButton.current;
    // The name goes out as typed; the native side trims it.
    if (canSave) void runAction("save", () => updateName(editedName), from, savePressedByKey.current);
  }

  return (
    <main className="flex h-full overflow-auto bg-qm-black p-10 font-body text-qm-ink">
      <div className="m-auto w-full max-w-[920px]">
        <header className="mb-9 flex items-center justify-between border-b border-qm-ink/15 pb-6">
          <div className="flex items-center gap-3">
            <BrandMark size={36} />
            <p className="font-display text-[24px] leading-8 font-bold tracking-wide">QUILLMOOR</p>
          </div>
          <p className="font-mono text-[10px] tracking-[.2em] text-qm-yellow uppercase">Private beta / 01</p>
        </header>

        <div className="grid grid-cols-2 gap-14">
          <section className="pt-3">
            {/* The engine reads a text that sits bare in the badge's row twice, in the row and in the
                line around it; in an element of its own, with the line in a paragraph, it is read once. */}
            <p>
              <span className="mb-6 inline-flex items-center gap-2 font-mono text-[11px] tracking-widest text-qm-running uppercase">
                <ShieldCheck size={15} />
                <span>{" Account connected"}</span>
              </span>
            </p>
            <h1 className="font-display text-[76px] leading-[.85] font-bold uppercase">
              YOU’RE
              <br />
              <span className="text-qm-yellow">IN.</span>
            </h1>
            <p className="mt-7 max-w-[310px] text-[17px] leading-relaxed text-qm-ink/65">
              One human. Whole keelhold.
              <br />
              Your Quillmoor account is ready.
            </p>
            <p className="mt-8 max-w-[310px] border-l-2 border-qm-yellow pl-4 text-[12px] leading-relaxed text-qm-ink/50">
              This first beta covers sign-in and account management. Keelhold tools are still being connected.
            </p>
          </section>

          <section
            ref={card}
            tabIndex={-1}
            aria-labelledby={CARD_HEADING_ID}
            aria-busy={busy}
            className="relative overflow-hidden rounded-card border border-qm-ink/15 bg-qm-raised p-7 pt-9"
          >
            <HazardStripe className="absolute inset-x-0 top-0 h-1.5" />
            <h2 id={CARD_HEADING_ID} className="font-display text-[28px] font-semibold uppercase">
              Your account
            </h2>

            <div className="mt-5 border-b border-qm-ink/10 pb-5">
              <div className="font-mono text-[10px] tracking-widest text-qm-ink/45 uppercase">Email</div>
              <div className="mt-1 text-[15px] break-all">{user.email}</div>
              <div className="mt-2 text-[11px] text-qm-ink/50">
                {user.emailVerified ? "Verified" : "Verification pending"}
                {" · "}
                {providerName(user.provider)}
              </div>
            </div>

            <form className="mt-5" onSubmit={submit}>
              <label
                htmlFor="account-name"
                className="block font-mono text-[10px] tracking-widest text-qm-ink/45 uppercase"
              >
                Display name
              </label>
              <input
                ref={field}
                id="account-name"
                type="text"
                value={editedName}
                maxLength={100}
                required
                disabled={busy}
                onChange={(event) => {
                  setEditedName(event.target.value);
                  setSaved(false);
                }}
                className="mt-2 h-11 w-full rounded-ctl border border-qm-ink/20 bg-qm-black px-3 text-[15px] text-qm-ink"
              />
              {/* The engine announces a button that comes in, not a label that changes in place. */}
              <div aria-live="polite" className="mt-3">
                <button
                  key={saves}
                  ref={saveButton}
                  type="submit"
                  disabled={!canSave}
                  onClick={(event) => {
                    savePressedByKey.current = startedByKey(event);
                  }}
                  className="flex h-10 w-full items-center justify-center gap-2 rounded-ctl bg-qm-yellow text-[13px] font-semibold text-qm-black disabled:opacity-40"
                >
                  {busyAction === "save" ? <LoaderCircle size={14} className="animate-spin" /> : null}
                  {saved ? <Check size={14} /> : null}
                  {saved ? "Saved" : "Save name"}
                </button>
              </div>
            </form>

            {actionError ? (
              <p role="alert" className="mt-4 text-[12px] text-qm-fault">
                {actionError}
              </p>
            ) : null}

            <div className="mt-6 flex flex-wrap gap-x-5 gap-y-3 border-t border-qm-ink/10 pt-5 text-[12px]">
              <button
                type="button"
                disabled={busy}
                onClick={(event) => void runAction("signout", signOut, event.currentTarget, startedByKey(event))}
                className={`${actionButton} text-qm-ink`}
              >
                <LogOut size={13} />
                {" Sign out"}
              </button>
              <button
                type="button"
                disabled={busy}
                onClick={(event) => void runAction("privacy", openPrivacyPage, event.currentTarget, startedByKey(event))}
                className={`${actionButton} text-qm-ink/60`}
              >
                {"Privacy "}
                <ArrowUpRight size={13} />
              </button>
              <button
                type="button"
                disabled={busy}
                onClick={(event) => void runAction("delete", deleteAccount, event.currentTarget, startedByKey(event))}
                className={`${actionButton} text-qm-fault`}
              >
                <Trash2 size={13} />
                {" Delete account"}
              </button>
            </div>
          </section>
        </div>

        <footer className="mt-9 border-t border-qm-ink/10 pt-4 font-mono text-[10px] tracking-widest text-qm-ink/35 uppercase">
          The keelhold starts with you.
        </footer>
      </div>
    </main>
  );
}
