// The text of a refused elevation approval ("approve_uac_result" without ok), by its reason.

const kReasonKeys = {
  optin_disabled: 'session.uacApproveFailedOptin',
  prompt_hidden: 'session.uacApproveFailedHidden',
  jit_expired: 'session.uacApproveFailedJitExpired',
};

/** [key, options] for `t`; an unknown or missing reason is the generic failure. */
export function uacFailureText(reason) {
  const key = kReasonKeys[reason];
  return key ? [key, {}] : ['session.uacApproveFailedGeneric', { reason: reason ?? 'failed' }];
}
