// Stands in for the program's page object when a plain browser shows the built page: every
// provider is offered and nobody is signed in, so the page goes straight from its spinner to the
// sign-in card; with the query "?account" somebody is, and it goes to the account screen.
// Commands it does not know stay unanswered.
(() => {
  'use strict';
  const user = location.search === '?account'
    ? {
        id: 'bench-user',
        name: 'Google Demo',
        email: 'google.demo@quillmoor.test',
        emailVerified: true,
        provider: 'google',
      }
    : null;
  const answers = {
    auth_get_providers: { apple: true, google: true, microsoft: true },
    auth_get_user: user,
  };
  window.isQuillmoorShell = true;
  window.quillmoorShell = Object.freeze({
    invoke(command) {
      return new Promise((resolve) => {
        if (Object.prototype.hasOwnProperty.call(answers, command)) resolve(answers[command]);
      });
    },
  });
})();
