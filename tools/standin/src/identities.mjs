// Who a presented token stands for: the host of a live guest session, a technician (the one of
// the command line, or one a test signed in since) with the e-mail of its login, or nobody.
import { timingSafeEqual } from 'node:crypto';

function sameToken(presented, known) {
  const a = Buffer.from(presented);
  const b = Buffer.from(known);
  return a.length === b.length && timingSafeEqual(a, b);
}

export function makeIdentify(sessions, technicianToken, technicianEmail) {
  const logins = [{ token: technicianToken, email: technicianEmail }];
  const identify = (token) => {
    if (typeof token !== 'string' || token === '') return null;
    const session = sessions.byToken(token);
    if (session) return { role: 'host', clientId: session.clientId, session };
    const login = logins.find((l) => sameToken(token, l.token));
    return login ? { role: 'technician', email: login.email } : null;
  };
  // Another technician's login: its token and the e-mail it authenticates.
  identify.addTechnician = (token, email) => logins.push({ token, email });
  return identify;
}

// The form of an identity that goes into the log (never the token itself).
export function describeIdentity(identity, presented) {
  if (identity) return identity.role === 'host' ? { role: 'host', clientId: identity.clientId } : { role: 'technician', email: identity.email };
  return presented ? { role: 'unknown' } : null;
}
