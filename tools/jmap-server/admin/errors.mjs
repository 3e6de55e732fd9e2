// A failure of the administration API, answered with its status as {error: text for the user}.
export class AdminError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}
