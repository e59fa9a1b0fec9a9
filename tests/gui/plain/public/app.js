document.addEventListener("DOMContentLoaded", function () {
  document.getElementById("box").style.background = "#22c55e";
});
