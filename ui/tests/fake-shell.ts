import { act } from "@testing-library/react";
import type { ProviderFlags, UserProfile } from "../src/auth/bridge";

export interface Call {
  command: string;
  args: Record<string, unknown>;
  options: unknown;
  settled: boolean;
  resolve(value: unknown): Promise<void>;
  reject(value: unknown): Promise<void>;
}

type Rule = { kind: "resolve"; value: unknown } | { kind: "reject"; value: unknown };

// Stands in for the page object that the shell injects. A command with a
// rule answers at once; every other call stays open until the test settles it.
export class FakeShell {
  readonly calls: Call[] = [];
  private readonly rules = new Map<string, Rule>();

  install(): this {
    window.quillmoorShell = { invoke: (command, args, options) => this.invoke(command, args, options) };
    window.isQuillmoorShell = true;
    return this;
  }

  answer(command: string, value: unknown): this {
    this.rules.set(command, { kind: "resolve", value });
    return this;
  }

  fail(command: string, value: unknown): this {
    this.rules.set(command, { kind: "reject", value });
    return this;
  }

  hold(command: string): this {
    this.rules.delete(command);
    return this;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }

  // The latest call of `command` that is still open.
  open(command: string): Call {
    const call = this.calls.findLast((c) => c.command === command && !c.settled);
    if (!call) throw new Error(`no open ${command} call; calls: ${this.commands().join(", ")}`);
    return call;
  }

  private invoke(command: string, args: Record<string, unknown>, options: unknown): Promise<unknown> {
    return new Promise((resolvePromise, rejectPromise) => {
      const settle = (fn: (v: unknown) => void) => async (value: unknown) => {
        call.settled = true;
        await act(async () => fn(value));
      };
      const call: Call = {
        command,
        args,
        options,
        settled: false,
        resolve: settle(resolvePromise),
        reject: settle(rejectPromise),
      };
      this.calls.push(call);
      const rule = this.rules.get(command);
      if (rule) {
        call.settled = true;
        if (rule.kind === "resolve") resolvePromise(rule.value);
        else rejectPromise(rule.value);
      }
    });
  }
}

export const ALL_PROVIDERS: ProviderFlags = { apple: true, google: true, microsoft: true };

export function makeUser(overrides: Partial<UserProfile> = {}): UserProfile {
  return {
    id: "u-1",
    name: "Ada Lovelace",
    email: "ada@example.com",
    emailVerified: true,
    provider: "google",
    ...overrides,
  };
}
