/** The spacer where the window buttons of macOS sit; a drag region. */
export function TrafficLights() {
  return <div className="traffic-lights" data-drag-region style={{ width: 90, height: 12 }} />;
}
