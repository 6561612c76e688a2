/* stage/state.js: the stage's one state object and its start-up hooks. Loaded first of the
   stage scripts. Requires: nothing. Publishes: tpState, TP_HOOKS.
   Later stage scripts (playback, follow-reading, remote, reply queue, account, recap) add their
   start-up work with TP_HOOKS.on(step, fn) before stage/main.js runs the start-up order. */
(function (root) {
  'use strict';

  root.tpState = {
    // script model, rebuilt by renderScript
    spans: [], tops: [], sections: [], avgCharW: 24, maxScroll: 0,
    // scroll position and play state (the frame loop moves scrollY)
    scrollY: 0, playing: false, follow: false,
    // switches; the numeric parameters are filled from the parameter table at start-up
    theme: 'dark', mirror: false, focus: false, loop: false, flipY: false, countdown: 0
  };

  // Start-up steps a hook may join, in the order stage/main.js runs them:
  //   account      bring the account view up to date (before the script is found)
  //   handover     after the script is found: ctx.load = Repo.stageLoad's answer
  //   bind         after the script is rendered and the controls are bound
  //   cloudLoad    ctx.title: a URL title that only the cloud may hold (run 200 ms later)
  //   topbar       bind the top bar's save and back buttons
  //   engines, features, asr   engine list, feature switches, offline engine warm-up
  //   frame        start the frame loop
  //   firstPush    600 ms after start-up: push the stage state once
  //   versionCheck unless the settings say autoUpdate false
  //   loaded       after the drawer's load button rendered a new text
  var STEPS = ['account', 'handover', 'bind', 'cloudLoad', 'topbar', 'engines', 'features', 'asr',
    'frame', 'firstPush', 'versionCheck', 'loaded'];
  var hooks = {};
  STEPS.forEach(function (step) { hooks[step] = []; });
  function known(step) {
    if (!Object.prototype.hasOwnProperty.call(hooks, step)) throw new Error('unknown stage start-up step: ' + step);
    return hooks[step];
  }
  root.TP_HOOKS = {
    steps: STEPS.slice(),
    // Joins a declared step; a step name that is not declared throws, so a typo fails at load.
    on: function (step, fn) { known(step).push(fn); },
    // Runs every hook of a step; one failing hook neither stops the others nor the stage.
    run: function (step, ctx) {
      known(step).forEach(function (fn) {
        try { fn(ctx || {}); } catch (e) {
          if (root.console) root.console.error('stage hook ' + step + ':', e);
        }
      });
    }
  };
})(window);
