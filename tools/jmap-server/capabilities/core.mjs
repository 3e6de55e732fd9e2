// urn:ietf:params:jmap:core: the server's limits and Core/echo.
import { CORE } from '../core.mjs';

export default {
  capability: CORE,
  session(limits) {
    const out = {
      maxSizeUpload: limits.maxSizeUpload,
      maxConcurrentUpload: 4,
      maxSizeRequest: limits.maxSizeRequest,
      maxConcurrentRequests: limits.maxConcurrentRequests,
      maxCallsInRequest: limits.maxCallsInRequest,
      maxObjectsInGet: limits.maxObjectsInGet,
      maxObjectsInSet: limits.maxObjectsInSet,
      collationAlgorithms: ['i;ascii-numeric', 'i;ascii-casemap', 'i;unicode-casemap'],
    };
    // A server may leave the upload limit out of its session; clients then assume their own.
    if (!limits.announceMaxSizeUpload) delete out.maxSizeUpload;
    return out;
  },
  methods: {
    'Core/echo': { handler: (args) => args, noAccount: true },
  },
};
