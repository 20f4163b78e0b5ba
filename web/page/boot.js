// Starts loading the machine (playground.js's module) as soon as the page
// is parsed, while the page's own modules and the editor load; app.js takes
// the instance from window.playgroundLoading.
window.playgroundLoading = typeof createPlayground === 'function' ? createPlayground() : null;
window.playgroundLoading?.catch(() => {});
