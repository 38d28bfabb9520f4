// The installer's pages: one document, many screens and dialogs. The
// installer sends commands to messageFromNative(name, data); the page answers
// with window.JSObject.messageFromHtml(name, data). Every text on screen is a
// key looked up in the translations the "initialize" command carries.
"use strict";

(function () {
  var strings = {};
  var init = {};
  var survey = { onScreen: false, questions: [], index: 0, answers: {}, id: "" };
  var carousel = { cards: [], index: 0, open: false };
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

  // --- What a test run's hook reads ------------------------------------------

  // In a test run whose hook library was loaded (the installer says so in
  // "initialize"; nothing is noted in any other run) the page notes what it
  // shows after each change of screen or dialog: the hook's driver takes the
  // notes at each of its looks, so that a screen that came and went between
  // two looks, and the screen under a dialog as it opened, are known however
  // late the look comes.
  function noteForTestHook() {
    if (init.testHook !== true) return;
    var record = window.zzPageRecord || (window.zzPageRecord = []);
    record.push({
      screen: document.body.getAttribute("data-current") || "",
      dialog: currentDialog ? currentDialog.id : "",
      title: currentDialog && currentDialog.id === "errorDialog" ? $("errorTitle").textContent : "",
      at: Date.now()
    });
  }

  // --- Screens ---------------------------------------------------------------

  function showScreen(name, text) {
    var screens = document.querySelectorAll(".screen");
    for (var i = 0; i < screens.length; i++) {
      screens[i].hidden = screens[i].getAttribute("data-screen") !== name;
    }
    document.body.setAttribute("data-current", name);
    if (name === "spinner") $("spinnerText").textContent = t(text || "dud.page.wait");
    showEngagement();
    var target = document.querySelector(".screen:not([hidden]) button.primary");
    if (target && !currentDialog) target.focus();
    noteForTestHook();
  }

  // --- Dialogs ---------------------------------------------------------------

  function openDialog(id) {
    closeDialog(true);
    lastFocus = document.activeElement;
    $("dialogLayer").hidden = false;
    currentDialog = $(id);
    currentDialog.hidden = false;
    var first = currentDialog.querySelector("input:not([type=checkbox]), button.primary");
    if (first) first.focus();
    noteForTestHook();
  }

  // replaced: another dialog takes its place at once (no moment without one).
  function closeDialog(replaced) {
    if (!currentDialog) return;
    currentDialog.hidden = true;
    currentDialog = null;
    $("dialogLayer").hidden = true;
    if (lastFocus && lastFocus.focus) lastFocus.focus();
    if (replaced !== true) noteForTestHook();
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

  // The proxy the dialog asks for, by its host and port, so that a user
  // tells one proxy from another (the window's own from root's) before
  // typing the one pair they know. Without them (an older installer's
  // prompt) the dialog shows as it did, without the line.
  function showProxy(data) {
    var d = parse(data);
    var host = str(d.proxyHost);
    var port = str(d.proxyPort);
    var asking = $("proxyAsking");
    asking.textContent = host && port
        ? t("dud.proxy.asking").split("{host}").map(function (part) {
            return part.split("{port}").join(port);
          }).join(host)
        : "";
    asking.hidden = !asking.textContent;
    $("proxyPassword").value = "";
    openDialog("proxyDialog");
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

  // --- Survey and onboarding ---------------------------------------------------

  // The panels stay under the progress and under the finished install (the
  // user may still be answering when the install ends); every other screen
  // hides them until the page comes back.
  function showEngagement() {
    var current = document.body.getAttribute("data-current");
    var open = !$("surveyPanel").hidden || !$("onboardingPanel").hidden;
    $("engagement").hidden = !open || (current !== "progress" && current !== "complete");
  }

  function showPanel(id) {
    $("surveyPanel").hidden = id !== "surveyPanel";
    $("onboardingPanel").hidden = id !== "onboardingPanel";
    showEngagement();
  }

  // Back to the plain progress view (or the finished install).
  function closePanels() { showPanel(""); }

  function str(v) { return v === undefined || v === null ? "" : String(v); }

  function step(key, n, total) {
    return t(key).split("{n}").join(String(n)).split("{total}").join(String(total));
  }

  // A question's answers: texts, or {id, text} objects.
  function answerList(question) {
    var list = Array.isArray(question.answers) ? question.answers : [];
    return list.map(function (a) {
      if (a && typeof a === "object") return { id: str(a.id || a.text), text: str(a.text || a.id) };
      return { id: str(a), text: str(a) };
    }).filter(function (a) { return a.id !== ""; });
  }

  // What the user answered so far, as the service takes it back: the
  // questionnaire's id and one entry per answered question, in question order.
  function surveySummary() {
    var answers = [];
    survey.questions.forEach(function (q) {
      var a = survey.answers[q.id];
      if (!a) return;
      var entry = { questionId: q.id, intentCategory: str(q.intentCategory) };
      if (a.other !== undefined) entry.somethingElse = a.other; else entry.answerId = a.id;
      answers.push(entry);
    });
    if (!answers.length) return "";
    var summary = { answers: answers };
    if (survey.id) summary.id = survey.id;
    return JSON.stringify(summary);
  }

  function surveyMessage(type, question, data) {
    var m = { type: type, intentCategory: str(question ? question.intentCategory : "") };
    if (data) m.data = data;
    return JSON.stringify(m);
  }

  // Each question reports itself with the answers given so far, so that the
  // installer holds them even when the app is opened before the last one.
  function renderQuestion() {
    var q = survey.questions[survey.index];
    $("surveySummary").hidden = true;
    $("surveyQuestion").hidden = false;
    $("surveyStep").textContent = step("dud.survey.step", survey.index + 1, survey.questions.length);
    $("surveyText").textContent = str(q.text || q.title);
    var box = $("surveyAnswers");
    box.textContent = "";
    var given = survey.answers[q.id];
    answerList(q).forEach(function (a) {
      var b = document.createElement("button");
      b.type = "button";
      b.className = "answer";
      b.textContent = a.text;
      b.setAttribute("data-answer", a.id);
      b.setAttribute("aria-pressed", given && given.id === a.id && given.other === undefined ? "true" : "false");
      b.addEventListener("click", function () { answer(q, { id: a.id }, "Answered", a.id); });
      box.appendChild(b);
    });
    if (q.somethingElse) {
      var other = document.createElement("button");
      other.type = "button";
      other.className = "answer";
      other.id = "surveyOtherOpen";
      other.textContent = t("dud.survey.other");
      other.setAttribute("aria-pressed", given && given.other !== undefined ? "true" : "false");
      other.addEventListener("click", function () {
        $("surveyOther").hidden = false;
        $("surveyOtherText").focus();
      });
      box.appendChild(other);
    }
    $("surveyOther").hidden = !(given && given.other !== undefined);
    $("surveyOtherText").value = given && given.other !== undefined ? given.other : "";
    $("surveyBack").hidden = survey.index === 0;
    send("surveyRendered", surveyMessage("question", q, surveySummary()));
  }

  function answer(question, given, type, data) {
    survey.answers[question.id] = given;
    send("surveyAction", surveyMessage(type, question, data));
    nextQuestion();
  }

  function nextQuestion() {
    if (survey.index + 1 < survey.questions.length) {
      survey.index++;
      renderQuestion();
      $("surveyText").focus();
    } else {
      finishSurvey();
    }
  }

  // The summary hands the answers over (the installer posts them); a survey
  // left without any answer only says that every question was seen.
  function finishSurvey() {
    var summary = surveySummary();
    if (!summary) {
      survey.onScreen = false;
      closePanels();
      send("surveyAllQuestionsAnswered", "");
      return;
    }
    $("surveyQuestion").hidden = true;
    $("surveySummary").hidden = false;
    $("surveyStep").textContent = "";
    var list = $("surveySummaryList");
    list.textContent = "";
    survey.questions.forEach(function (q) {
      var a = survey.answers[q.id];
      if (!a) return;
      var shown = a.other;
      if (shown === undefined) {
        shown = a.id;
        answerList(q).forEach(function (x) { if (x.id === a.id) shown = x.text; });
      }
      var li = document.createElement("li");
      var strong = document.createElement("strong");
      strong.textContent = str(q.text || q.title);
      li.appendChild(strong);
      li.appendChild(document.createTextNode(" " + shown));
      list.appendChild(li);
    });
    send("surveyRendered", surveyMessage("summary", null, summary));
    $("surveyContinue").focus();
  }

  function loadSurvey(data) {
    var d = parse(data);
    var questions = !yes(d.error) && d.data && Array.isArray(d.data.questions) ? d.data.questions : [];
    survey.questions = questions.filter(function (q) {
      return q && typeof q === "object" && str(q.id) !== "" && (answerList(q).length || q.somethingElse);
    });
    survey.id = d.data && d.data.id ? str(d.data.id) : "";
    survey.index = 0;
    survey.answers = {};
    survey.onScreen = survey.questions.length > 0;
    if (!survey.onScreen) {
      if (!$("surveyPanel").hidden) closePanels();
      return;
    }
    showPanel("surveyPanel");
    renderQuestion();
  }

  function carouselCard(i) {
    var card = carousel.cards[i] || {};
    $("onboardingCardTitle").textContent = str(card.title);
    $("onboardingCardText").textContent = str(card.text);
    var link = $("onboardingCardLink");
    var url = card.link && typeof card.link === "object" ? str(card.link.url) : "";
    link.hidden = !/^https?:\/\//i.test(url);
    link.textContent = link.hidden ? "" : str(card.link.text) || url;
    $("onboardingStep").textContent = step("dud.onboarding.step", i + 1, carousel.cards.length);
    var dots = $("onboardingDots");
    dots.textContent = "";
    carousel.cards.forEach(function (c, j) {
      var dot = document.createElement("span");
      dot.className = j === i ? "dot on" : "dot";
      dots.appendChild(dot);
    });
    $("onboardingBack").hidden = i === 0;
    $("onboardingNext").textContent = t(i + 1 < carousel.cards.length ? "dud.onboarding.next" : "dud.onboarding.done");
    send("onboardingRendered", JSON.stringify({ type: "card", value: str(card.id), sequence: i + 1 }));
  }

  function carouselAction(subType, value) {
    var card = carousel.cards[carousel.index] || {};
    send("onboardingAction", JSON.stringify({
      context_guid: str(card.context_guid), type: "click", subType: subType,
      value: value === undefined ? str(card.id) : value,
      sequence: carousel.index + 1, count: carousel.cards.length
    }));
  }

  // The cards as the service chose them; a card with nothing to show is
  // reported and left out. An answer without cards (or the error envelope)
  // shows no carousel: the page goes back to the progress.
  function loadOnboarding(data) {
    var d = parse(data);
    var cards = !yes(d.error) && d.data && Array.isArray(d.data.cards) ? d.data.cards : [];
    carousel.cards = [];
    cards.forEach(function (card, i) {
      if (card && typeof card === "object" && (str(card.title) || str(card.text))) {
        carousel.cards.push(card);
      } else {
        send("onboardingRendered", JSON.stringify({
          type: "card", value: str(card && card.id), sequence: i + 1,
          errorCode: "710", errorType: "roz", errorDesc: "card-empty"
        }));
      }
    });
    $("onboardingSpinner").hidden = true;
    carousel.open = carousel.cards.length > 0;
    if (!carousel.open) {
      if (!$("onboardingPanel").hidden) closePanels();
      return;
    }
    carousel.index = 0;
    $("onboardingCard").hidden = false;
    $("onboardingNav").hidden = false;
    showPanel("onboardingPanel");
    send("onboardingRendered", JSON.stringify({ type: "screen", view_type: "carousel" }));
    carouselCard(0);
  }

  function showOnboardingSpinner() {
    $("onboardingCard").hidden = true;
    $("onboardingNav").hidden = true;
    $("onboardingStep").textContent = "";
    $("onboardingSpinner").hidden = false;
    showPanel("onboardingPanel");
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
    showProxyAlert: showProxy,
    showQuitConfirmation: showQuit,
    showLaunchingScreen: function () { closeDialog(); showScreen("launching"); },
    loadSurvey: loadSurvey,
    showInstallComplete: function () { closeDialog(); showScreen("complete"); },
    initMessagingClient: function () {},
    showGDPRScreen: function (data) { $("piiNotice").hidden = !yes(parse(data).showPIINotice); showScreen("gdpr"); },
    updateUserProfile: function () {},
    loadOnboarding: loadOnboarding,
    showOnboardingSpinner: showOnboardingSpinner,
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
  on("surveySkip", function () {
    var q = survey.questions[survey.index];
    delete survey.answers[q.id];
    send("surveyAction", surveyMessage("Skipped", q));
    nextQuestion();
  });
  on("surveyBack", function () {
    if (survey.index === 0) return;
    send("surveyAction", surveyMessage("back", survey.questions[survey.index]));
    survey.index--;
    renderQuestion();
    $("surveyText").focus();
  });
  $("surveyOther").addEventListener("submit", function (e) {
    e.preventDefault();
    var typed = $("surveyOtherText").value.trim();
    if (!typed) return;
    var q = survey.questions[survey.index];
    answer(q, { other: typed }, "something-else", typed);
  });
  on("surveyContinue", function () {
    survey.onScreen = false;
    closePanels();
    send("summaryContinueClicked", "");
  });
  on("onboardingBack", function () {
    if (carousel.index === 0) return;
    carouselAction("back");
    carousel.index--;
    carouselCard(carousel.index);
  });
  on("onboardingNext", function () {
    if (carousel.index + 1 < carousel.cards.length) {
      carouselAction("next");
      carousel.index++;
      carouselCard(carousel.index);
      return;
    }
    carouselAction("done");
    carousel.open = false;
    closePanels();
  });
  on("onboardingCardLink", function () {
    var card = carousel.cards[carousel.index] || {};
    var url = card.link ? str(card.link.url) : "";
    carouselAction("link", url);
    send("openurl", url);
  });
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
