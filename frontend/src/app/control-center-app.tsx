/** Root component of the Control Center page; for now a placeholder until its screens land. */
export function ControlCenterApp() {
  return (
    <main className="control-center-placeholder">
      <h1>Tallowquill</h1>
      <p>The Control Center is on its way.</p>
    </main>
  );
}
