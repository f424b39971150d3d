// Day arithmetic for the range choices, on "YYYY-MM-DD" texts.

export function iso(d: Date): string {
  const m = String(d.getMonth() + 1).padStart(2, "0");
  const dd = String(d.getDate()).padStart(2, "0");
  return `${d.getFullYear()}-${m}-${dd}`;
}

// The day `months` months before a day, kept inside the month it lands in:
// one month before 31 March is the last day of February.
export function monthsBack(day: string, months: number): string {
  const y = Number(day.slice(0, 4)), m = Number(day.slice(5, 7)) - 1, d = Number(day.slice(8, 10));
  const k = y * 12 + m - months;
  const ty = Math.floor(k / 12), tm = k - ty * 12;
  const last = new Date(Date.UTC(ty, tm + 1, 0)).getUTCDate();
  return `${String(ty).padStart(4, "0")}-${String(tm + 1).padStart(2, "0")}-${String(Math.min(d, last)).padStart(2, "0")}`;
}
