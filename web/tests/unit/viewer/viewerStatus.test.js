import { beforeAll, describe, expect, test } from 'vitest';
import i18n from '../../../locales/i18n.js';
import '../../../locales/tables.js';
import {
  connectionPhase, END_REASONS, endReasonText, OUTCOME_VALUES, outcomeText, PHASE_TEXT, PHASES,
} from '../../../viewer/viewerStatus.js';

beforeAll(() => i18n.changeLanguage('en'));
const t = (key, values) => i18n.t(key, values);

describe('connection phase', () => {
  test.each([
    ['a first request', { state: 'connecting' }, 'connecting'],
    ['no answer after the grace time', { state: 'connecting', deciding: true }, 'deciding'],
    ['an administrator must approve', { state: 'connecting', approvalPending: true, deciding: true }, 'approvalPending'],
    ['the device is not online yet', { state: 'connecting', reconnecting: true }, 'waitingForDevice'],
    ['a new attempt on a device online', { state: 'connecting', reconnecting: true, deviceOnline: true }, 'connecting'],
    ['a lost session, the device online', { state: 'connecting', reconnecting: true, everConnected: true, deviceOnline: true }, 'reconnecting'],
    ['a lost session comes back', { state: 'connecting', reconnecting: true, everConnected: true }, 'reconnecting'],
    ['connected', { state: 'connected', approvalPending: true, reconnecting: true }, 'connected'],
    ['failed', { state: 'failed', approvalPending: true }, 'failed'],
    ['disconnected', { state: 'disconnected', reconnecting: true }, 'disconnected'],
  ])('%s', (_name, known, phase) => {
    expect(connectionPhase(known)).toBe(phase);
  });

  test('every phase has its own words, naming the device', () => {
    const words = PHASES.map((p) => t(PHASE_TEXT[p], { name: 'Poste de Léa' }));
    expect(new Set(words).size).toBe(PHASES.length);
    for (const [i, w] of words.entries()) {
      expect(w, PHASES[i]).not.toBe(PHASE_TEXT[PHASES[i]]);
      if (!['deciding', 'approvalPending'].includes(PHASES[i])) expect(w).toContain('Poste de Léa');
    }
  });
});

describe('outcomes', () => {
  const all = Object.entries(OUTCOME_VALUES).flatMap(([kind, values]) => values.map((v) => [kind, v]));

  test.each(all)('%s %s has a text of its own', (kind, value) => {
    const o = outcomeText(kind, value);
    expect(i18n.exists(o.title), o.title).toBe(true);
    expect(i18n.exists(o.body), o.body).toBe(true);
  });

  test('each code and reason reads differently, and only the person declining says so', () => {
    const texts = all.map(([kind, value]) => {
      const o = outcomeText(kind, value);
      return `${t(o.title)} / ${t(o.body, o.values)}`;
    });
    expect(new Set(texts).size).toBe(texts.length);
    const declined = t('session.refusedBody');
    expect(all.filter((_, i) => texts[i].includes(declined))).toEqual([['refused', 'declined']]);
  });

  test.each([
    ['session limit', 'error', 'session_limit_reached', 'Session limit reached'],
    ['email not verified', 'error', 'email_not_verified', 'Email address not verified'],
    ['too many requests', 'error', 'solicitation_rate_limited', 'Too many requests'],
    ['an error code the viewer does not know', 'error', 'quota_exceeded', 'Connection refused by the service'],
    ['access revoked', 'terminated', 'unattended_revoked', 'Access revoked'],
    ['another termination', 'terminated', 'admin_kick', 'Session terminated'],
    ['an unknown refusal reason', 'refused', 'busy', 'Connection declined'],
    ['sharing stopped on the device', 'host', 'host:sharing-stopped', 'Session ended'],
    ['approval expired', 'approval', 'expired', 'Approval expired'],
    ['approval rejected', 'approval', 'rejected', 'Approval denied'],
  ])('%s', (_name, kind, value, title) => {
    const o = outcomeText(kind, value);
    expect(t(o.title)).toBe(title);
    if (value === 'quota_exceeded') expect(t(o.body, o.values)).toContain('quota_exceeded');
    if (value === 'admin_kick') expect(t(o.body, o.values)).toContain('admin_kick');
  });
});

describe('why a connection ended', () => {
  test.each(END_REASONS)('%s reads in the page language, differently from the others', (reason) => {
    const said = endReasonText({ reason, detail: 'not_registered' }, 'Poste de Léa');
    const en = t(said.body, said.values);
    expect(en).not.toBe(said.body);
    const others = END_REASONS.filter((r) => r !== reason).map((r) => {
      const o = endReasonText({ reason: r }, 'Poste de Léa');
      return t(o.body, o.values);
    });
    expect(others).not.toContain(en);
    expect(i18n.getFixedT('fr')(said.body, said.values)).not.toBe(en);
  });

  test('an unknown or absent reason says nothing; the service names its code', () => {
    expect(endReasonText(null, 'x')).toBeNull();
    expect(endReasonText({ reason: 'elsewhere' }, 'x')).toBeNull();
    const service = endReasonText({ reason: 'service', detail: 'not_registered' }, 'x');
    expect(t(service.body, service.values)).toContain('not_registered');
    const unreachable = endReasonText({ reason: 'unreachable' }, '987654321');
    expect(t(unreachable.body, unreachable.values)).toContain('987654321');
  });
});
