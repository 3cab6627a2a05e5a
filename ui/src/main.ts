import { createApp } from "vue";
import { createPinia } from "pinia";
import App from "./App.vue";
import { installDragRegions } from "./host";
import "./styles/base.css";
import "./style.css";

installDragRegions();
createApp(App).use(createPinia()).mount("#app");
