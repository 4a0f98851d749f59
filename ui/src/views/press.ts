// Destructive buttons act only on a second press of the same button within a
// few seconds; the first press says so on the button itself.
export function pressTwice(button: HTMLButtonElement, windowMs: number, act: () => unknown, armedLabel = "한 번 더 누르면 해요"): void {
  const label = button.textContent ?? "";
  let armedUntil = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const disarm = () => {
    armedUntil = 0;
    button.textContent = label;
    button.classList.remove("armed");
  };
  button.addEventListener("click", () => {
    if (Date.now() < armedUntil) {
      clearTimeout(timer);
      disarm();
      void act();
      return;
    }
    armedUntil = Date.now() + windowMs;
    button.textContent = armedLabel;
    button.classList.add("armed");
    clearTimeout(timer);
    timer = setTimeout(disarm, windowMs);
  });
}
