const root = document.getElementById("root");
root.textContent = "fixture page";
export {};
