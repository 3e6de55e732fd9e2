// Entry module of the page. For now it only confirms that the page's scripts run.
const text = document.getElementById('boot-text');
if (text) text.textContent = 'Pelora Mail is ready.';
document.documentElement.dataset.ready = '1';
