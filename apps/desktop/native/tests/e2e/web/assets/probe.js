// Records what the policy let through, for the end-to-end tests.
window.sameOriginRan = true;
window.violations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  window.violations.push(event.effectiveDirective || event.violatedDirective);
});
window.frameReports = [];
window.addEventListener("message", (event) => window.frameReports.push(event.data));
