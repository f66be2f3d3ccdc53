// Joins class names, leaving out the empty and the switched-off ones.
export function cx(...names: (string | false | null | undefined)[]): string {
  return names.filter(Boolean).join(" ");
}
