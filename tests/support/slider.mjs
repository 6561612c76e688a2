// The login dialog's slider check as a person meets it in a page: the handle dragged with the
// mouse in small steps over about half a second (the service refuses faster drags), or moved
// with the arrow keys.

// The travel from start to end: the track's inner width less the handle's.
export function trackMax(page) {
  return page.evaluate(() => {
    const t = document.getElementById('tpaSlideTrack'), k = document.getElementById('tpaSlideKnob');
    return t.clientWidth - k.offsetWidth;
  });
}

// Drags the handle by `dx` pixels and releases it there (`dy` moves the pointer off the track
// too, so that a release past the end lands on the backdrop).
export async function drag(page, dx, dy = 0) {
  const box = await page.locator('#tpaSlideKnob').boundingBox();
  const x = box.x + box.width / 2, y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 16; i++) {
    await page.mouse.move(x + (dx * i) / 16, y + (dy * i) / 16);
    await page.waitForTimeout(30);  // the drag's duration is what the check judges
  }
  await page.mouse.up();
}

// Presses → until the handle is at the end, at a person's pace.
export async function keys(page, presses = 10) {
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(60);  // the pace is what the check judges
  }
}
