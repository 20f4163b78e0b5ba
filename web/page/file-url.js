// Browsers load neither the page's modules nor the machine from a file: URL;
// a classic script still runs there, and says so.
if (location.protocol === 'file:') {
  addEventListener('DOMContentLoaded', () => {
    document.getElementById('status').textContent =
      'Open this page through a web server, e.g. python3 -m http.server --bind 127.0.0.1 in its folder: browsers do not load it from a file.';
  });
}
