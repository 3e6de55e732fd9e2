// Thread (RFC 8621 section 3): the messages of a conversation, oldest first.
import { MAIL } from '../core.mjs';
import { standardGet } from '../standard.mjs';

function threadsOf(account) {
  const threads = new Map();
  const emails = [...account.objects('Email').values()]
    .sort((a, b) => (a.receivedAt < b.receivedAt ? -1 : a.receivedAt > b.receivedAt ? 1 : 0));
  for (const e of emails) {
    if (!threads.has(e.threadId)) threads.set(e.threadId, { id: e.threadId, emailIds: [] });
    threads.get(e.threadId).emailIds.push(e.id);
  }
  return threads;
}

export default {
  capability: MAIL,
  methods: {
    'Thread/get': (args, ctx) => standardGet(ctx, args, {
      type: 'Thread',
      objects: threadsOf(ctx.account),
      properties: ['id', 'emailIds'],
      view: (thread, properties) => Object.fromEntries(properties.map((p) => [p, structuredClone(thread[p])])),
    }),
  },
};
