// Errors of the JMAP protocol as the service answers them.

// A method-level error: the call answers ["error", {type, description}, callId] and the request
// goes on with the next call.
export class MethodError extends Error {
  constructor(type, description, extra = {}) {
    super(description || type);
    this.type = type;
    this.description = description;
    this.extra = extra;
  }

  toResponse() {
    const out = { type: this.type, ...this.extra };
    if (this.description) out.description = this.description;
    return out;
  }
}

// A request-level error (the whole request is refused): an HTTP status with a problem document.
export class RequestError extends Error {
  constructor(status, type, detail, extra = {}) {
    super(detail);
    this.status = status;
    this.problem = { type, status, detail, ...extra };
  }
}

export const REQUEST_ERRORS = {
  unknownCapability: 'urn:ietf:params:jmap:error:unknownCapability',
  notJSON: 'urn:ietf:params:jmap:error:notJSON',
  notRequest: 'urn:ietf:params:jmap:error:notRequest',
  limit: 'urn:ietf:params:jmap:error:limit',
};

// A refusal of one object of a /set call (notCreated, notUpdated, notDestroyed).
export function setError(type, description, extra = {}) {
  const out = { type, ...extra };
  if (description) out.description = description;
  return out;
}
