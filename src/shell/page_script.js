// Installed into the app's own page before any of its scripts runs: the page object that
// carries commands to the native side, the flag that tells the page it runs in the shell, and
// what the shell does with alert, confirm and links meant for a new window.
(() => {
  'use strict';

  const channel = window.webkit.messageHandlers.quillmoorShell;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;

  // Resolves with the command's JSON answer; rejects with its message, a plain string.
  function invoke(command, args = {}, options = undefined) {
    void options;
    return post({ command: String(command), args }).then((envelope) => {
      const answer = parse(envelope);
      if (hasOwn.call(answer, 'error')) throw answer.error;
      return answer.ok;
    });
  }

  const define = (name, value) =>
    Object.defineProperty(window, name, {
      value,
      writable: false,
      enumerable: false,
      configurable: false,
    });
  define('quillmoorShell', Object.freeze({ invoke }));
  define('isQuillmoorShell', true);

  // Native dialogs for alert and confirm go through the dialog command; whatever it answers,
  // alert itself returns nothing.
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: String(message ?? ''), kind: 'info' }).catch(
      () => {},
    );
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|message', {
      message: String(message ?? ''),
      kind: 'info',
      buttons: 'OkCancel',
    });

  // Links to the web, mail or phone meant for a new window go to the default application.
  const external = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener(
    'click',
    (event) => {
      if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
      const link = event
        .composedPath()
        .find((node) => node instanceof HTMLAnchorElement && node.href !== '');
      if (link === undefined) return;
      let url;
      try {
        url = new URL(link.href);
      } catch {
        return;
      }
      if (!external.has(url.protocol)) return;
      if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
      event.preventDefault();
      invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
    },
    true,
  );
})();
