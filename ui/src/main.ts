import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { installDragRegions } from "./host";
import { setLocale } from "./i18n";
import { installErrorOverlay } from "./lib/errorOverlay";
import "./styles/base.css";

const app = createApp(App);
// First, so that nothing from here on can fail unseen.
installErrorOverlay(app);
app.use(createPinia());
setLocale("zh-CN");
installDragRegions();
app.mount("#app");
