// The calendar section. Until it arrives, the section stays empty.
export function setupCalendar() {
  return {
    show() {},
    refresh() {},
    reset() {},
    newEvent() {},
  };
}

// What the set-up reads of the page context it receives.
setupCalendar.needs = ['jmap', 'guarded'];
