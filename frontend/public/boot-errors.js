// @ts-check
// Runs before the app: the first start-up error with a message goes into the boot failure panel,
// which stays visible because the app never mounted to replace it.
(function () {
  'use strict';
  var CLOUD_CONFIG_HINT =
    'The cloud configuration values are missing from this build. Set the Firebase project settings (or build for the local cloud mode) and rebuild.';
  var shown = false;

  /** @param {unknown} value */
  function messageOf(value) {
    if (typeof value === 'string') return value;
    if (value && typeof value === 'object' && 'message' in value && typeof value.message === 'string') {
      return value.message;
    }
    return '';
  }

  /** @param {string} message */
  function show(message) {
    if (shown || !message) return;
    shown = true;
    var fill = function () {
      var detail = document.getElementById('boot-failure-detail');
      if (!detail) return;
      detail.textContent = message;
      detail.hidden = false;
      var hint = document.getElementById('boot-failure-hint');
      if (hint && message.toLowerCase().indexOf('firebase configuration is incomplete') !== -1) {
        hint.textContent = CLOUD_CONFIG_HINT;
      }
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fill);
    else fill();
  }

  window.addEventListener('error', function (event) {
    show(messageOf(event.error) || messageOf(event.message));
  });
  window.addEventListener('unhandledrejection', function (event) {
    show(messageOf(event.reason));
  });
})();
