// The calendar section. Until it arrives, the section stays empty.
export function setupCalendar() {
  return {
    show() {},
    refresh() {},
    reset() {},
    newEvent() {},
  };
}
