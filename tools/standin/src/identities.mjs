// Who a presented token stands for: the host of a live guest session, the technician, or nobody.
import { timingSafeEqual } from 'node:crypto';

export function makeIdentify(sessions, technicianToken) {
  const technician = Buffer.from(technicianToken);
  return (token) => {
    if (typeof token !== 'string' || token === '') return null;
    const session = sessions.byToken(token);
    if (session) return { role: 'host', clientId: session.clientId, session };
    const presented = Buffer.from(token);
    if (presented.length === technician.length && timingSafeEqual(presented, technician)) return { role: 'technician' };
    return null;
  };
}

// The form of an identity that goes into the log (never the token itself).
export function describeIdentity(identity, presented) {
  if (identity) return identity.role === 'host' ? { role: 'host', clientId: identity.clientId } : { role: 'technician' };
  return presented ? { role: 'unknown' } : null;
}
