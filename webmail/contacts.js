// The address book of one sign-in, which suggests recipients. Until it arrives, it learns nothing and
// suggests no one.
export class AddressBook {
  constructor() {
    this.people = new Map();
    this.own = new Set();
  }

  learn() {}

  add() {}

  suggest() {
    return [];
  }
}
