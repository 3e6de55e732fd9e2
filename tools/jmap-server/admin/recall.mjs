// Message recall: within RECALL_MINUTES of sending, the copies of a message in the mailboxes of the
// sender's colleagues (accounts of the same company) are removed, when the company allows recall;
// each of them gets a short notice instead. Everybody else is told apart (another company on this
// service, outside, a group list or unknown address of a company domain) so the page can offer a
// correction. The service's clock decides the window, so a test can move past it.
import { addEmail } from '../capabilities/email.mjs';
import { mailboxByRole } from '../capabilities/mailbox.mjs';
import { AdminError } from './errors.mjs';

export const RECALL_MINUTES = 60;

const text = (value) => (typeof value === 'string' ? value : '');
const lower = (value) => text(value).trim().toLowerCase();
const domainOf = (address) => lower(address).split('@')[1] ?? '';

function copiesOf(account, messageId) {
  if (!messageId) return [];
  return [...account.objects('Email').values()].filter((e) => (e.messageId ?? []).includes(messageId));
}

// The sent message of the caller, with its company and whether recall is possible for it now.
function situation(api, user, emailId) {
  const email = user.get('Email', text(emailId));
  if (!email) throw new AdminError(404, 'That message is no longer there.');
  const own = new Set([lower(user.email), ...[...user.objects('Identity').values()].map((i) => lower(i.email))]);
  if (!own.has(lower(email.from?.[0]?.email))) throw new AdminError(403, 'You can only recall messages you sent.');
  const org = api.console.orgOfDomain(domainOf(user.email));
  const sentMs = new Date(email.sentAt ?? email.receivedAt).getTime();
  const tooOld = !(api.clock.now() - sentMs <= RECALL_MINUTES * 60000);
  return { email, org, own, enabled: Boolean(org?.recall), tooOld };
}

// Every recipient of the message with the status of its copy.
function rowsOf(api, s) {
  const seen = new Set();
  const rows = [];
  const messageId = s.email.messageId?.[0];
  for (const field of ['to', 'cc', 'bcc']) {
    for (const a of s.email[field] ?? []) {
      const address = lower(a?.email);
      if (!address || seen.has(address)) continue;
      seen.add(address);
      const row = { email: address, name: text(a?.name), status: 'not-possible', pelora: false };
      const account = api.store.userByEmail(address);
      const theirOrg = api.console.orgOfDomain(domainOf(address));
      if (s.own.has(address)) row.status = 'self';
      else if (account && s.org && theirOrg === s.org) {
        row.pelora = true;
        if (!s.enabled || s.tooOld) row.status = 'not-possible';
        else row.status = copiesOf(account, messageId).length ? 'removable' : 'not-found';
        row.account = account;
      } else if (account) {
        row.status = 'outside';
        row.pelora = true;
      } else if (!api.console.domains.has(domainOf(address))) {
        row.status = 'outside';
      }
      rows.push(row);
    }
  }
  return rows;
}

const shown = (rows) => rows.map(({ account, ...row }) => row);

function notice(api, account, sender, email) {
  const inbox = mailboxByRole(account, 'inbox');
  if (!inbox) return;
  const who = sender.displayName || sender.email;
  addEmail(account, api.blobs, {
    from: [{ name: who, email: sender.email }],
    to: [{ name: '', email: account.email }],
    subject: `Recalled: ${email.subject || '(no subject)'}`,
    text: `${who} recalled the message “${email.subject || '(no subject)'}” they sent you. It has been removed from your mailbox.`,
    mailbox: inbox,
    receivedAt: api.clock.now(),
    keywords: {},
  });
}

export function recallRoutes() {
  return [
    {
      method: 'POST',
      path: '/recall/preview',
      handler({ api, user, body }) {
        const s = situation(api, user, body?.emailId);
        return {
          json: {
            enabled: s.enabled, tooOld: s.tooOld, maxMinutes: RECALL_MINUTES,
            sentAt: s.email.sentAt ?? s.email.receivedAt, recipients: shown(rowsOf(api, s)),
          },
        };
      },
    },
    {
      method: 'POST',
      path: '/recall',
      handler({ api, user, body }) {
        const s = situation(api, user, body?.emailId);
        if (!s.enabled) throw new AdminError(403, 'Recall is off for your company.');
        if (s.tooOld) throw new AdminError(400, 'This message was sent more than 60 minutes ago, so it can’t be recalled.');
        const correctionTo = Array.isArray(body?.correctionTo) ? body.correctionTo.map(lower).filter(Boolean) : [];
        const rows = rowsOf(api, s);
        const removed = [];
        for (const row of rows) {
          if (row.status !== 'removable') continue;
          const copies = copiesOf(row.account, s.email.messageId?.[0]);
          for (const copy of copies) row.account.objects('Email').delete(copy.id);
          for (const type of ['Email', 'Mailbox', 'Thread']) row.account.changed(type);
          notice(api, row.account, user, s.email);
          row.status = 'removed';
          removed.push(row.email);
        }
        api.recalls.push({ by: user.email, emailId: s.email.id, removed, correctionTo });
        api.console.log(user, 'message-recall', `${s.email.subject || '(no subject)'} (${removed.length} removed)`, s.org?.id ?? null);
        return { json: { recipients: shown(rows) } };
      },
    },
    {
      method: 'GET',
      path: '/recall/settings',
      handler: ({ api, user, query }) => ({ json: settingsOf(api, user, query) }),
    },
    {
      method: 'PUT',
      path: '/recall/settings',
      handler({ api, user, query, body }) {
        if (typeof body?.enabled !== 'boolean') throw new AdminError(400, 'Say whether recall is on.');
        const org = companyOf(api, user, query);
        org.recall = body.enabled;
        api.console.log(user, body.enabled ? 'recall-on' : 'recall-off', org.name, org.id);
        return { json: settingsOf(api, user, query) };
      },
    },
  ];
}

function companyOf(api, user, query) {
  const scope = api.console.scope(user, query);
  if (!scope.org) throw new AdminError(400, 'Choose a company first.');
  return scope.org;
}

function settingsOf(api, user, query) {
  const org = companyOf(api, user, query);
  return { enabled: Boolean(org.recall), company: org.name };
}
