const two = (n: number) => String(n).padStart(2, "0");

/** The local date and time as yyMMdd-HHmmss, the stamp in result file names. */
export function timeStamp(d: Date): string {
  return (
    two(d.getFullYear() % 100) +
    two(d.getMonth() + 1) +
    two(d.getDate()) +
    "-" +
    two(d.getHours()) +
    two(d.getMinutes()) +
    two(d.getSeconds())
  );
}
