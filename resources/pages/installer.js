// The installer's pages: one document, many screens and dialogs. The
// installer sends commands to messageFromNative(name, data); the page answers
// with window.JSObject.messageFromHtml(name, data). Every text on screen is a
// key looked up in the translations the "initialize" command carries.
"use strict";

(function () {
  var strings = {};
  var init = {};
  var survey = { onScreen: false };
  var toastTimer = null;
  var currentDialog = null;
  var lastFocus = null;

  function $(id) { return document.getElementById(id); }

  function bridge() { return window.JSObject || null; }

  function send(name, data) {
    var b = bridge();
    if (b && b.messageFromHtml) b.messageFromHtml(name, data === undefined ? "" : String(data));
  }

  function log(text) {
    var b = bridge();
    if (b && b.logInfo) b.logInfo(String(text));
  }

  function t(key) {
    if (!key) return "";
    var text = Object.prototype.hasOwnProperty.call(strings, key) ? strings[key] : key;
    return String(text).split("{0}").join(init.applicationName || "")
        .split("{appName}").join(init.applicationName || "");
  }

  function parse(data) {
    if (!data) return {};
    try { return JSON.parse(data); } catch (e) { log("Unreadable data: " + e); return {}; }
  }

  function yes(v) { return v === true || v === "true"; }

  function translateAll() {
    var nodes = document.querySelectorAll("[data-i18n]");
    for (var i = 0; i < nodes.length; i++) nodes[i].textContent = t(nodes[i].getAttribute("data-i18n"));
    nodes = document.querySelectorAll("[data-i18n-label]");
    for (var j = 0; j < nodes.length; j++) {
      nodes[j].setAttribute("aria-label", t(nodes[j].getAttribute("data-i18n-label")));
    }
    $("appTitle").textContent = init.applicationName || "";
  }

  // --- Screens ---------------------------------------------------------------

  function showScreen(name, text) {
    var screens = document.querySelectorAll(".screen");
    for (var i = 0; i < screens.length; i++) {
      screens[i].hidden = screens[i].getAttribute("data-screen") !== name;
    }
    document.body.setAttribute("data-current", name);
    if (name === "spinner") $("spinnerText").textContent = t(text || "dud.page.wait");
    var target = document.querySelector(".screen:not([hidden]) button.primary");
    if (target && !currentDialog) target.focus();
  }

  // --- Dialogs ---------------------------------------------------------------

  function openDialog(id) {
    closeDialog();
    lastFocus = document.activeElement;
    $("dialogLayer").hidden = false;
    currentDialog = $(id);
    currentDialog.hidden = false;
    var first = currentDialog.querySelector("input:not([type=checkbox]), button.primary");
    if (first) first.focus();
  }

  function closeDialog() {
    if (!currentDialog) return;
    currentDialog.hidden = true;
    currentDialog = null;
    $("dialogLayer").hidden = true;
    if (lastFocus && lastFocus.focus) lastFocus.focus();
  }

  // The message a dialog button sends: the primary action of the dialog's
  // kind, or the way out through the installer's quit confirmation. A
  // confirmed "continue" goes on the way a retry does: the workflow's retry of
  // the state that asked is its step past the question (an older version, a
  // translated process, a conflicting process closed), while the installer's
  // plain continue would only ask again.
  function buttonAction(label, action, buttons) {
    if (action === "onQuit") return function () { closeDialog(); send("cancelButtonClicked", ""); };
    if (label === "retry" || (label === "continue" && action === "onConfirm")) {
      return function () { closeDialog(); send("retryClicked", ""); };
    }
    if (label === "systemReq" || label === "download") {
      return function () {
        if (buttons.confirmActionUrl) send("openurl", buttons.confirmActionUrl);
      };
    }
    return function () { closeDialog(); send("quitConfirmationNoClicked", ""); };
  }

  function showError(data) {
    var d = parse(data);
    var buttons = d.buttonsData || {};
    $("errorTitle").textContent = t(d.errorTitle || "dud.error.info.generic.title");
    var text = t(d.errorType || "dud.error.generic");
    if (d.errorParam) text = yes(d.appendParamsAtEnd) ? text + " " + d.errorParam : text.split("{0}").join(d.errorParam);
    if (d.additionalErrorDescription) text += " " + t(d.additionalErrorDescription);
    $("errorText").textContent = text;
    var fixes = $("errorFixes");
    fixes.textContent = "";
    (d.errorFixes || []).forEach(function (fix) {
      var li = document.createElement("li");
      li.textContent = t(Object.prototype.hasOwnProperty.call(strings, fix) ? fix : "dud.error.fix." + fix);
      fixes.appendChild(li);
    });
    $("errorCode").textContent = d.errorCode ? t("dud.error.code") + " " + d.errorCode : "";
    var more = $("errorMore");
    more.hidden = !d.moreInfoLink;
    more.onclick = function () { send("errorLinkClicked", d.moreInfoLink); send("openurl", d.moreInfoLink); };
    var lct = d.lctData || {};
    $("errorLctRow").hidden = !yes(lct.enableLct);
    $("errorLct").checked = yes(lct.lctConsentPrechecked);
    var primary = $("errorPrimary");
    primary.textContent = t("dud.button." + (buttons.primaryButtonStr || "quitInstallation"));
    primary.onclick = buttonAction(buttons.primaryButtonStr, buttons.primaryButtonActionStr || "onQuit", buttons);
    var secondary = $("errorSecondary");
    secondary.hidden = !buttons.secondaryButtonStr;
    if (buttons.secondaryButtonStr) {
      secondary.textContent = t("dud.button." + buttons.secondaryButtonStr);
      secondary.onclick = buttonAction(buttons.secondaryButtonStr, buttons.secondaryButtonActionStr, buttons);
    }
    openDialog("errorDialog");
  }

  function showQuit(data) {
    var d = parse(data);
    var options = $("quitOptions");
    options.textContent = "";
    var list = d.feedbackOptions || [];
    list.forEach(function (option, i) {
      var label = document.createElement("label");
      label.className = "check";
      var input = document.createElement("input");
      input.type = "radio";
      input.name = "quitOption";
      input.value = option;
      if (i === 0) input.required = false;
      label.appendChild(input);
      label.appendChild(document.createTextNode(" " + t("dud.quit.option." + option)));
      options.appendChild(label);
    });
    $("quitFeedback").hidden = !(yes(d.showQuitConfirmationFeedback) && list.length);
    var lct = d.lctData || {};
    $("quitLctRow").hidden = !yes(lct.enableLct);
    $("quitLct").checked = yes(lct.lctConsentPrechecked);
    openDialog("quitDialog");
  }

  // --- Progress --------------------------------------------------------------

  function setBar(bar, fill, percent) {
    var p = Math.max(0, Math.min(100, percent));
    fill.style.width = p + "%";
    bar.setAttribute("aria-valuenow", String(Math.floor(p)));
  }

  function updateProgress(data) {
    var d = parse(data);
    var p = parseFloat(d.progress) || 0;
    setBar($("progressBar"), $("progressFill"), p);
    $("progressBar").classList.toggle("slow", yes(d.slowDownProgress));
    $("progressTitle").textContent = t(d.progressTitle);
    $("progressDescription").textContent = t(d.progressDescription);
    var min = parseInt(d.minutesLeftMin, 10) || 0;
    var max = parseInt(d.minutesLeftMax, 10) || 0;
    $("timeLeft").textContent = max > 0
        ? t("dud.installation.timeLeft").split("{min}").join(String(min)).split("{max}").join(String(max))
        : "";
    // The toast may come early when the page's own timer runs out while the
    // survey is still open.
    if (yes(d.isToastTimerNeeded) && survey.onScreen && !toastTimer) {
      toastTimer = setTimeout(function () { toastTimer = null; }, 60000);
    }
    if (document.body.getAttribute("data-current") !== "progress") showScreen("progress");
  }

  function showToast() {
    var toast = $("toast");
    toast.hidden = false;
    send("sendToastAnalytics", JSON.stringify({
      "event.value": "install-complete", "event.type": "render", "event.subType": "toast"
    }));
  }

  // --- Commands --------------------------------------------------------------

  var commands = {
    initialize: function (data) { init = parse(data); strings = init.localizationStringMap || {}; translateAll(); },
    reinitialize: function (data) { commands.initialize(data); },
    showSpinnerScreen: function () { showScreen("spinner"); },
    showQuittingScreen: function () { closeDialog(); showScreen("spinner", "dud.page.quitting"); },
    showResumeScreen: function () { showScreen("spinner", "dud.page.resuming"); },
    showReconnectScreen: function () { showScreen("spinner", "dud.page.reconnecting"); },
    showWelcomeScreen: function (data) {
      var d = parse(data);
      $("elevationInfo").hidden = !yes(d.showElevationInfo);
      $("ssoInfo").hidden = !yes(d.showSSOInfo);
      showScreen("welcome");
    },
    showWebSSOPollingScreen: function () { showScreen("webSSO"); },
    showVoriroScreen: function () { showScreen("voriro"); },
    showMainScreen: function () { showScreen("progress"); },
    showProgressScreen: function () { showScreen("progress"); },
    updateProgress: updateProgress,
    showInstallCompleteToast: showToast,
    showErrorAlert: showError,
    showProxyAlert: function () { $("proxyPassword").value = ""; openDialog("proxyDialog"); },
    showQuitConfirmation: showQuit,
    showLaunchingScreen: function () { closeDialog(); showScreen("launching"); },
    loadSurvey: function (data) {
      var d = parse(data);
      survey.onScreen = !yes(d.error);
      $("surveyPanel").hidden = !survey.onScreen;
      if (survey.onScreen) send("surveyRendered", JSON.stringify(d.data || {}));
    },
    showInstallComplete: function () { closeDialog(); showScreen("complete"); },
    initMessagingClient: function () {},
    showGDPRScreen: function (data) { $("piiNotice").hidden = !yes(parse(data).showPIINotice); showScreen("gdpr"); },
    updateUserProfile: function () {},
    loadOnboarding: function (data) {
      var d = parse(data);
      if (!yes(d.error)) send("onboardingRendered", JSON.stringify(d.data || {}));
    },
    showOnboardingSpinner: function () { showScreen("spinner"); },
    showLCTProgress: function (data) { showScreen("lct"); setBar($("lctBar"), $("lctFill"), parseFloat(data) || 0); },
    showLCTComplete: function () { showScreen("lct"); setBar($("lctBar"), $("lctFill"), 100); $("lctDone").hidden = false; $("lctQuit").hidden = false; },
    showLCTQuitConfirm: function () { openDialog("lctQuitDialog"); }
  };

  window.messageFromNative = function (name, data) {
    var command = commands[name];
    if (command) command(data); else log("Unknown command: " + name);
  };

  // --- Controls --------------------------------------------------------------

  function on(id, handler) { $(id).addEventListener("click", handler); }

  on("welcomeContinue", function () { showScreen("spinner"); send("welcomeContinue", ""); });
  on("gdprContinue", function () { send("gdprConfirmed", ""); });
  on("piiLearnMore", function () { send("piiLearnMoreClicked", ""); });
  on("piiPreferences", function () { send("piiAccountPreferencesClicked", ""); });
  on("openZOR", function () { send("openZOR", ""); });
  on("logo", function () { send("bfLogoClick", ""); });
  on("helpButton", function () { send("helpMenuOpened", ""); });
  on("surveyDone", function () { survey.onScreen = false; $("surveyPanel").hidden = true; send("surveyAllQuestionsAnswered", ""); });
  on("toastOpen", function () {
    send("delayToastAction", JSON.stringify({ "event.type": "click", "event.subtype": "toast" }));
  });
  on("proxyCancel", function () { closeDialog(); send("cancelButtonClicked", ""); });
  $("proxyDialog").addEventListener("submit", function (e) {
    e.preventDefault();
    var data = JSON.stringify({
      userName: $("proxyUser").value, password: $("proxyPassword").value,
      rememberMe: $("proxyRemember").checked
    });
    $("proxyPassword").value = "";
    closeDialog();
    send("proxyAlertLoginButtonClicked", data);
  });
  on("quitNo", function () { closeDialog(); send("quitConfirmationNoClicked", ""); });
  $("quitDialog").addEventListener("submit", function (e) {
    e.preventDefault();
    var chosen = document.querySelector("input[name=quitOption]:checked");
    var feedback = chosen ? JSON.stringify({ feedbackOption: chosen.value }) : "";
    closeDialog();
    send("quitConfirmationYesClicked", JSON.stringify({
      feedback: feedback, lctConsentValue: !$("quitLctRow").hidden && $("quitLct").checked
    }));
  });
  on("lctQuit", function () { send("postLCTWorkflowQuit", ""); });
  on("lctQuitConfirm", function () { closeDialog(); send("postLCTWorkflowQuit", ""); });

  // The title strip moves and zooms the window.
  $("topNav").addEventListener("mousedown", function (e) {
    if (e.button === 0 && e.target === $("topNav")) send("topNavDragStart", "");
  });
  $("topNav").addEventListener("dblclick", function (e) {
    if (e.target === $("topNav")) send("topNavDoubleClick", "");
  });

  // Escape leaves a dialog the way its own "no" button would; Tab stays in it.
  document.addEventListener("keydown", function (e) {
    if (!currentDialog) return;
    if (e.key === "Escape") {
      e.preventDefault();
      var out = currentDialog.querySelector(".secondary:not([hidden])");
      if (out) out.click();
    } else if (e.key === "Tab") {
      var items = currentDialog.querySelectorAll("button:not([hidden]), input, a[href]");
      var visible = Array.prototype.filter.call(items, function (x) { return x.offsetParent !== null; });
      if (!visible.length) return;
      var first = visible[0], last = visible[visible.length - 1];
      if (e.shiftKey && document.activeElement === first) { e.preventDefault(); last.focus(); }
      else if (!e.shiftKey && document.activeElement === last) { e.preventDefault(); first.focus(); }
    }
  });

  showScreen("spinner");
  send("documentReady", "");
})();
