// Stands in for the program's page object when a plain browser shows the built page: nobody is
// signed in and every provider is offered, so the page goes straight from its spinner to the
// sign-in card. Commands it does not know stay unanswered.
(() => {
  'use strict';
  const answers = {
    auth_get_providers: { apple: true, google: true, microsoft: true },
    auth_get_user: null,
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
